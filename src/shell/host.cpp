// Native -> page: channel messages and events pushed into the main world of
// the main view from the main loop, in the order they were sent.
#include <fmt/format.h>

#include <optional>

#include "shell/main_queue.hpp"
#include "shell/shell.hpp"

namespace gtk_shell {
namespace {

// One main-loop step for every script that waited together: those of the page
// load still shown, evaluated as one script in the order they were sent.
void run_batch(std::vector<PageScript>& batch) {
  auto& s = shell();
  if (!s.main_view) return;
  const auto shown = s.page_generation.load();
  std::string script;
  for (auto& one : batch) {
    if (one.generation && *one.generation != shown) continue;
    // Each message on its own, so one that throws does not stop the rest.
    script += "try{";
    script += one.script;
    script += "}catch(e){console.error(e)}\n";
  }
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(s.main_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// Runs on the main loop; with a `generation`, only while that page load is
// still the one shown.
void run_in_page(std::string script, std::optional<std::uint64_t> generation) {
  post_page_script({std::move(script), generation}, run_batch);
}

class PageChannel : public dispatch::Channel {
 public:
  PageChannel(std::uint64_t id, std::uint64_t generation) : id_(id), generation_(generation) {}
  void send(const platform::Value& message) override {
    run_in_page(
        fmt::format("window.__PELLORA__&&window.__PELLORA__.__deliver({},{})", id_, platform::lossy_text(message)),
        generation_);
  }
  void send_text(std::string json) override {
    run_in_page(fmt::format("window.__PELLORA__&&window.__PELLORA__.__deliver({},{})", id_, json), generation_);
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
  void emit(std::string_view window, std::string_view event, const platform::Value& payload) override {
    if (window != "main") return;
    run_in_page(fmt::format("window.__PELLORA__&&window.__PELLORA__.__event({},{})",
                            platform::lossy_text(platform::Value(std::string(event))), platform::lossy_text(payload)),
                std::nullopt);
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
