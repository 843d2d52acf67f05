// Native -> page: channel messages and events pushed into the main world of
// the main view from the main loop, in the order they were sent.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/script_text.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell.hpp"
#include "shell/vardict.hpp"

namespace gtk_shell {
namespace {

// Scripts for the page leave one evaluation at a time (two once much waits):
// while the page runs one, the next ones gather here and go as one evaluation
// when it is done, so a stream of thousands of messages costs a few
// evaluations, not one each.
// Large batches of channel messages go as a value handed to a fixed function
// rather than as script text: the engine hashes and parses every script's
// whole text, and a value it only copies. Small ones go as script text: WebKit
// turns each such value into a script value of its own context in this
// process and keeps it there, out of its collector's reach, until that context
// has gone unused for 10 s, so a value per chat turn made the program grow
// with every turn (about 0.13 KiB each) while turns kept coming. Main thread only.
struct Outbox {
  unsigned in_flight = 0;  // evaluations sent and not yet done
  guint timer = 0;         // sends what waits even if an evaluation never ends
  // What waits, in order: scripts, and channel messages as one JSON array
  // text [channel, message, ...] handed to the page as a value (after the
  // head that makes the text a serialized vardict of that one value).
  struct Part {
    bool messages = false;
    std::string text;
  };
  std::vector<Part> pending;
  std::size_t pending_bytes = 0;
  // Work that must reach the page after the pending scripts (call answers).
  std::vector<std::function<void()>> after;
};
Outbox& outbox() {
  static Outbox o;
  return o;
}

// Past this size the gathered scripts go even while others run, so no
// evaluation grows without bound. A stream of large events goes in batches
// about this size: at 4 MiB each batch took longer a byte in both processes,
// and the last one held the turn's end back longer.
constexpr std::size_t PENDING_BYTES = 1 << 20;
// While one evaluation runs, a second may go once this much waits: the page
// works through the first while the next is handed over, and a stream of large
// events is not held to one round trip per batch. Smaller amounts keep waiting
// for the running one, so a stream of small messages still goes in few evaluations.
constexpr std::size_t PIPELINE_BYTES = 512 << 10;
constexpr unsigned PIPELINE_DEPTH = 2;
// How long gathered scripts wait for the running evaluation at most.
constexpr guint WAIT_MS = 200;
// Batches of channel messages from this size go as a value (see above): below
// it, parsing the text costs a few microseconds.
constexpr std::size_t VALUE_BYTES = 8 << 10;
// The page function's one argument, and where a part of messages starts its
// array: after the bytes that make the part a vardict of that argument.
constexpr std::string_view ARGUMENT = "m";
const std::size_t MESSAGES_AT = vardict::head(ARGUMENT).size();
// What a part of messages usually reaches before it goes.
constexpr std::size_t LARGE_PART = PENDING_BYTES + PENDING_BYTES / 4;

// Texts of message batches handed to WebKit come back here when it is done
// with them and are written again: a fresh text of megabytes is new memory
// the kernel maps in a page at a time as it is written, which took as long as
// writing it. A few large ones are kept, and none once batches stop for a while.
class Buffers {
 public:
  std::string take() {
    std::lock_guard g(lock_);
    if (free_.empty()) return {};
    auto out = std::move(free_.back());
    free_.pop_back();
    return out;
  }
  void give(std::string text) {
    text.clear();
    std::lock_guard g(lock_);
    if (text.capacity() < SMALLEST) return;
    if (free_.size() < KEPT && text.capacity() <= LARGEST) free_.push_back(std::move(text));
    if (!timer_) timer_ = g_timeout_add_seconds(IDLE_S, drop, this);
    else used_ = true;
  }

 private:
  static gboolean drop(gpointer self) {
    auto* b = static_cast<Buffers*>(self);
    std::vector<std::string> gone;
    std::lock_guard g(b->lock_);
    if (std::exchange(b->used_, false)) return G_SOURCE_CONTINUE;
    gone.swap(b->free_);
    b->timer_ = 0;
    return G_SOURCE_REMOVE;
  }
  static constexpr std::size_t KEPT = 3;  // two in flight, one being written
  static constexpr std::size_t SMALLEST = 1 << 20;
  static constexpr std::size_t LARGEST = 16 << 20;
  static constexpr guint IDLE_S = 10;
  std::mutex lock_;
  std::vector<std::string> free_;
  guint timer_ = 0;
  bool used_ = false;
};
Buffers& buffers() {
  static Buffers b;
  return b;
}

void evaluated(GObject* view, GAsyncResult* result, gpointer);
void called(GObject* view, GAsyncResult* result, gpointer);

// Delivers each message of the array on its own, so one that throws does not
// stop the rest: as a function of the array's text, or of the array itself
// written into the script (JSON text is a script expression as it is).
#define PELLORA_DELIVER_LOOP \
  "for(var i=0;i<m.length;i+=2)try{p.__deliver(m[i],m[i+1])}catch(e){console.error(e)}"
constexpr const char* DELIVER = "var p=window.__PELLORA__;if(!p)return;m=JSON.parse(m);" PELLORA_DELIVER_LOOP;
constexpr std::string_view DELIVER_SCRIPT_HEAD =
    "(function(m){var p=window.__PELLORA__;if(!p)return;" PELLORA_DELIVER_LOOP "})(";
#undef PELLORA_DELIVER_LOOP

void flush() {
  auto& o = outbox();
  auto& s = shell();
  if (o.pending.empty()) return;
  auto parts = std::move(o.pending);
  o.pending.clear();
  o.pending_bytes = 0;
  if (o.timer) {
    g_source_remove(o.timer);
    o.timer = 0;
  }
  for (auto& part : parts) {
    if (!s.main_view) break;
    ++o.in_flight;
    if (!part.messages) {
      webkit_web_view_evaluate_javascript(s.main_view, part.text.c_str(), static_cast<gssize>(part.text.size()),
                                          nullptr, nullptr, nullptr, evaluated, nullptr);
      continue;
    }
    part.text += ']';
    const std::string_view array = std::string_view(part.text).substr(MESSAGES_AT);
    if (array.size() < VALUE_BYTES) {
      std::string script;
      script.reserve(DELIVER_SCRIPT_HEAD.size() + array.size() + 2);
      script += DELIVER_SCRIPT_HEAD;
      script += array;
      script += ");";
      webkit_web_view_evaluate_javascript(s.main_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, evaluated, nullptr);
      buffers().give(std::move(part.text));
      continue;
    }
    // The text becomes the arguments as it is: WebKit reads them in a way
    // that would make GLib copy a dictionary built of parts into one piece.
    vardict::finish(part.text, ARGUMENT.size());
    auto* text = new std::string(std::move(part.text));
    // The text is JSON from our own writer or reader (valid UTF-8, no NUL byte): taken as it is, without a copy.
    GVariant* args = g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, text->data(), text->size(), TRUE,
                                             [](gpointer p) {
                                               auto* t = static_cast<std::string*>(p);
                                               buffers().give(std::move(*t));
                                               delete t;
                                             },
                                             text);
    // WebKit reads the arguments during the call and never releases them:
    // without a reference of our own to drop, every batch stayed in memory.
    g_variant_ref_sink(args);
    webkit_web_view_call_async_javascript_function(s.main_view, DELIVER, -1, args, nullptr, nullptr, nullptr, called,
                                                   nullptr);
    g_variant_unref(args);
  }
  // Sent after the scripts on the same connection, so the page sees them after.
  auto after = std::move(o.after);
  o.after.clear();
  for (auto& fn : after) fn();
}

// Whether a second evaluation may go beside the running one.
bool room_beside(const Outbox& o) { return o.in_flight < PIPELINE_DEPTH && o.pending_bytes >= PIPELINE_BYTES; }

void done_one() {
  auto& o = outbox();
  if (o.in_flight) --o.in_flight;
  if (!o.in_flight || room_beside(o)) flush();
}

void called(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(v);
  if (error) g_error_free(error);
  done_one();
}

void evaluated(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) g_object_unref(v);
  if (error) g_error_free(error);
  done_one();
}

// The scripts that waited together in the main queue: those of the page load
// still shown join the outbox, in the order they were sent.
void run_batch(std::vector<PageScript>& batch) {
  auto& s = shell();
  if (!s.main_view) return;
  const auto shown = s.page_generation.load();
  auto& o = outbox();
  std::size_t rest = 0;  // what the batch's messages after this one take, about
  for (const auto& one : batch) rest += one.script.size() + 24;
  for (auto& one : batch) {
    rest -= one.script.size() + 24;
    if (one.generation && *one.generation != shown) continue;
    o.pending_bytes += one.script.size();
    if (!one.channel) {
      if (o.pending.empty() || o.pending.back().messages) o.pending.push_back({});
      o.pending.back().text += "try{";
      o.pending.back().text += one.script;
      o.pending.back().text += "}catch(e){console.error(e)}\n";
      continue;
    }
    if (o.pending.empty() || !o.pending.back().messages) {
      o.pending.push_back({true, buffers().take()});
      o.pending.back().text += vardict::head(ARGUMENT);
      o.pending.back().text += '[';
    }
    auto& text = o.pending.back().text;
    // Room for the rest of the batch at once, and once it is large for a whole
    // batch (escapes included, about): a text of megabytes that grows a
    // message at a time is moved again and again.
    if (const auto need = text.size() + one.script.size() + 32; need > text.capacity())
      text.reserve(std::max({need + rest, 2 * text.capacity(), need > VALUE_BYTES ? LARGE_PART : 0}));
    if (text.size() > MESSAGES_AT + 1) text += ',';
    text += std::to_string(*one.channel);
    text += ',';
    platform::script_text::append_json(text, one.script);
  }
  if (!o.in_flight || o.pending_bytes >= PENDING_BYTES || room_beside(o)) {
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
  void send_texts(std::vector<std::string> jsons) override {
    std::vector<PageScript> scripts;
    scripts.reserve(jsons.size());
    for (auto& json : jsons) scripts.push_back({std::move(json), generation_, id_});
    post_page_scripts(std::move(scripts), run_batch);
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
