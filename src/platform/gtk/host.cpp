// Native -> page: channel messages and events pushed into the main world of
// the main view from the main loop, in the order they were sent.
#include <fmt/format.h>

#include "platform/gtk/main_queue.hpp"
#include "platform/gtk/shell.hpp"

namespace gtk_shell {
namespace {

// Invalid UTF-8 becomes U+FFFD instead of making dump throw.
std::string json_text(const platform::Value& v) {
  return v.dump(-1, ' ', false, platform::Value::error_handler_t::replace);
}

// Queues the script for the main loop, which owns it from then on. The view and the generation are
// looked at when the script runs, not when it is sent, so one that finds no view is dropped.
void run_in_page(std::string script, std::uint64_t generation, bool any_generation) {
  post_main([script = std::move(script), generation, any_generation] {
    auto& s = shell();
    if (!s.main_view) return;
    if (!any_generation && s.page_generation.load() != generation) return;
    webkit_web_view_evaluate_javascript(s.main_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

// Bound to the page generation current when it was made: a channel from generation 3 delivers
// nothing once the count is 4.
class PageChannel : public dispatch::Channel {
 public:
  PageChannel(std::uint64_t id, std::uint64_t generation) : id_(id), generation_(generation) {}
  void send(const platform::Value& message) override {
    // The JSON text goes in as a script expression, and the && guard makes the call a no-op in a
    // page without __PELLORA__.
    run_in_page(fmt::format("window.__PELLORA__&&window.__PELLORA__.__deliver({},{})", id_, json_text(message)),
                generation_, false);
  }

 private:
  std::uint64_t id_;
  std::uint64_t generation_;
};

class GtkHost : public dispatch::Host {
 public:
  dispatch::ChannelPtr channel(std::uint64_t id) override {
    return std::make_shared<PageChannel>(id, shell().page_generation.load());
  }
  // Events belong to no single page, so they skip the generation check and reach whichever page is
  // loaded when they run.
  void emit(std::string_view window, std::string_view event, const platform::Value& payload) override {
    if (window != "main") return;
    run_in_page(fmt::format("window.__PELLORA__&&window.__PELLORA__.__event({},{})", json_text(platform::Value(std::string(event))),
                            json_text(payload)),
                0, true);
  }
  void present(std::string_view window) override {
    if (window != "main") return;
    post_main([] { present_main(); });
  }
};

}  // namespace

dispatch::Host& host() {
  static GtkHost h;
  return h;
}

}  // namespace gtk_shell
