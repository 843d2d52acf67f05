// Page -> native: the two user scripts of the main view and the script
// message handler of the isolated world, with the permission check in front of
// the dispatcher.
#include "app/command_table.hpp"
#include "generated/bridge_scripts.hpp"
#include "shell/collector.hpp"
#include "shell/facilities.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell.hpp"

namespace gtk_shell {
namespace {

constexpr const char* HANDLER = "pellora";
constexpr const char* WORLD = "pellora";

// WebKit reads every call's text and writes every answer as values of one
// script context of its own in this process, and drops that context only after
// 10 s without use. Its collector never ran while calls kept coming, so each
// call's values stayed (about 0.7 KiB a turn). A full collection of that small
// heap (about a millisecond) once so many bytes went through keeps the process
// flat; without the entry point nothing changes.
class Collector {
 public:
  void went_through(JSCContext* context, std::size_t bytes) {
    bytes_ += bytes + PER_CALL;
    if (bytes_ < EVERY) return;
    bytes_ = 0;
    if (auto collect = script_collector()) collect(context, false);
  }

 private:
  static constexpr std::size_t PER_CALL = 1024;  // the call's other values
  static constexpr std::size_t EVERY = 512 << 10;
  std::size_t bytes_ = 0;
};
Collector& collector() {
  static Collector c;
  return c;
}

// The page's pending call: settled once, on the main thread; the WebKit
// objects are released there too, whichever thread drops the last reference.
class Responder {
 public:
  Responder(WebKitScriptMessageReply* reply, JSCContext* context, std::size_t call_bytes)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        call_bytes_(call_bytes) {}
  ~Responder() {
    auto* reply = reply_;
    auto* context = context_;
    auto release = [reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_main_thread()) release();
    else post_main(release);
  }
  void answer(const dispatch::Result& result) {
    platform::Value v = platform::Value::object();
    v["ok"] = result.has_value();
    if (result) v["value"] = *result;
    else v["error"] = result.error();
    auto text = platform::lossy_text(v);
    JSCValue* js = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, js);
    g_object_unref(js);
    collector().went_through(context_, call_bytes_ + text.size());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::size_t call_bytes_;
};

std::string text_of(JSCValue* value) {
  if (!jsc_value_is_string(value)) return "";
  char* s = jsc_value_to_string(value);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

struct Call {
  bool top = false;
  std::string cmd;
  bool bytes = false;
  platform::Value args = platform::Value::object();
  std::optional<std::string> refused;  // why the call's text is not taken (too deep, a NUL byte)
};

Call read_call(const std::string& text) {
  Call c;
  auto parsed = platform::parse_outside_ordered(text);
  if (!parsed) {
    if (platform::outside_refusal(text)) c.refused = parsed.error();
    return c;
  }
  if (!parsed->is_object()) return c;
  const auto& outer = *parsed;
  if (auto it = outer.find("top"); it != outer.end() && it->is_boolean()) c.top = it->get<bool>();
  auto inner_it = outer.find("call");
  if (inner_it == outer.end() || !inner_it->is_string()) return c;
  const auto& inner_text = inner_it->get_ref<const std::string&>();
  auto inner_parsed = platform::parse_outside_ordered(inner_text);
  if (!inner_parsed) {
    if (platform::outside_refusal(inner_text)) c.refused = inner_parsed.error();
    return c;
  }
  if (!inner_parsed->is_object()) return c;
  auto& inner = *inner_parsed;
  if (auto it = inner.find("cmd"); it != inner.end() && it->is_string()) c.cmd = it->get<std::string>();
  if (auto it = inner.find("bytes"); it != inner.end() && it->is_boolean()) c.bytes = it->get<bool>();
  if (auto it = inner.find("args"); it != inner.end()) c.args = std::move(*it);
  return c;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  auto text = text_of(value);
  auto responder = std::make_shared<Responder>(reply, jsc_value_get_context(value), text.size());
  dispatch::Settle settle = [responder](dispatch::Result r) {
    post_main([responder, r = std::move(r)]() mutable {
      after_page_scripts([responder, r = std::move(r)] { responder->answer(r); });
    });
  };
  auto call = read_call(text);
  if (call.refused) {
    settle(dispatch::fail(*call.refused));
    return TRUE;
  }
  auto& s = shell();
  const char* uri = s.main_view ? webkit_web_view_get_uri(s.main_view) : nullptr;
  config::Caller caller{s.main_view ? s.context.window.label : "", call.top, config::origin_of(uri ? uri : "")};
  // The shell's facilities answer only the callers commands answer.
  if (!call.bytes && config::caller_allowed(s.context.capability, caller) &&
      run_facility(call.cmd, call.args, settle))
    return TRUE;
  if (!config::allowed(s.context.capability, caller, call.cmd)) {
    settle(dispatch::fail(dispatch::not_allowed(call.cmd)));
    return TRUE;
  }
  bool known = call.bytes ? dispatch::dispatch_bytes(app::table(), call.cmd, host(), settle)
                          : dispatch::dispatch(app::table(), call.cmd, call.args, host(), settle);
  if (!known) settle(dispatch::fail(dispatch::not_found(call.cmd)));
  return TRUE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager) {
  auto* page = webkit_user_script_new(bridge_scripts::PAGE_JS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  auto* isolated = webkit_user_script_new_for_world(bridge_scripts::ISOLATED_JS, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, WORLD, nullptr,
                                                    nullptr);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_content_manager_add_script(manager, isolated);
  webkit_user_script_unref(page);
  webkit_user_script_unref(isolated);
  g_signal_connect(manager, "script-message-with-reply-received::pellora", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER, WORLD);
}

}  // namespace gtk_shell
