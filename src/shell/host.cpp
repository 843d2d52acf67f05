// Native -> page: channel messages and events pushed into the main world of
// the main view from the main loop, in the order they were sent.
#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/script_text.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell.hpp"

namespace gtk_shell {
namespace {

// Scripts for the page leave one evaluation at a time: while the page runs
// one, the next ones gather here and go as one evaluation when it is done, so
// a stream of thousands of messages costs a few evaluations, not one each.
// Main thread only.
struct Outbox {
  unsigned in_flight = 0;  // evaluations sent and not yet done
  guint timer = 0;         // sends what waits even if an evaluation never ends
  std::string pending;
  // Work that must reach the page after the pending scripts (call answers).
  std::vector<std::function<void()>> after;
};
Outbox& outbox() {
  static Outbox o;
  return o;
}

// Past this size the gathered scripts go even while one is running, so no
// evaluation grows without bound.
constexpr std::size_t PENDING_BYTES = 4 << 20;
constexpr std::size_t LONG_MESSAGE = 8 << 10;
// How long gathered scripts wait for the running evaluation at most.
constexpr guint WAIT_MS = 200;

void evaluated(GObject* view, GAsyncResult* result, gpointer);

void flush() {
  auto& o = outbox();
  auto& s = shell();
  if (o.pending.empty()) return;
  std::string script = std::move(o.pending);
  o.pending.clear();
  if (o.timer) {
    g_source_remove(o.timer);
    o.timer = 0;
  }
  if (s.main_view) {
    ++o.in_flight;
    webkit_web_view_evaluate_javascript(s.main_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, evaluated, nullptr);
  }
  // Sent after the scripts on the same connection, so the page sees them after.
  auto after = std::move(o.after);
  o.after.clear();
  for (auto& fn : after) fn();
}

void evaluated(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) g_object_unref(v);
  if (error) g_error_free(error);
  auto& o = outbox();
  if (o.in_flight) --o.in_flight;
  if (!o.in_flight) flush();
}

// The scripts that waited together in the main queue: those of the page load
// still shown join the outbox, in the order they were sent.
void run_batch(std::vector<PageScript>& batch) {
  auto& s = shell();
  if (!s.main_view) return;
  const auto shown = s.page_generation.load();
  auto& o = outbox();
  // Channel messages in a row go as one JSON text the page parses at once
  // (far quicker for it than as many script literals), each delivered on its
  // own so one that throws does not stop the rest.
  bool in_messages = false;
  auto close_messages = [&] {
    if (!in_messages) return;
    o.pending += "]'));\n";
    in_messages = false;
  };
  for (auto& one : batch) {
    if (one.generation && *one.generation != shown) continue;
    // A long message reads quicker as a script literal than through a
    // string and JSON.parse: it goes on its own.
    if (!one.channel || one.script.size() > LONG_MESSAGE) {
      close_messages();
      o.pending += "try{";
      if (one.channel) {
        o.pending += fmt::format("window.__PELLORA__&&window.__PELLORA__.__deliver({},", *one.channel);
        platform::script_text::append_json(o.pending, one.script, false);
        o.pending += ')';
      } else {
        o.pending += one.script;
      }
      o.pending += "}catch(e){console.error(e)}\n";
      continue;
    }
    if (!in_messages) {
      o.pending += "(function(p,m){if(!p)return;for(var i=0;i<m.length;i+=2)try{p.__deliver(m[i],m[i+1])}"
                   "catch(e){console.error(e)}})(window.__PELLORA__,JSON.parse('[";
      in_messages = true;
    } else {
      o.pending += ',';
    }
    o.pending += std::to_string(*one.channel);
    o.pending += ',';
    platform::script_text::append_json(o.pending, one.script, true);
  }
  close_messages();
  if (!o.in_flight || o.pending.size() >= PENDING_BYTES) {
    flush();
  } else if (!o.pending.empty() && !o.timer) {
    o.timer = g_timeout_add(WAIT_MS, [](gpointer) -> gboolean {
      outbox().timer = 0;
      flush();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
}

// Runs on the main loop; with a `generation`, only while that page load is
// still the one shown.
void run_in_page(std::string script, std::optional<std::uint64_t> generation) {
  post_page_script({std::move(script), generation}, run_batch);
}

class PageChannel : public dispatch::Channel {
 public:
  PageChannel(std::uint64_t id, std::uint64_t generation) : id_(id), generation_(generation) {}
  void send(const platform::Value& message) override { send_text(platform::lossy_text(message)); }
  void send_text(std::string json) override {
    post_page_script({std::move(json), generation_, id_}, run_batch);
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

void after_page_scripts(std::function<void()> fn) {
  auto& o = outbox();
  if (o.pending.empty()) fn();
  else o.after.push_back(std::move(fn));
}

dispatch::Host& host() {
  static GtkHost h;
  return h;
}

}  // namespace gtk_shell
