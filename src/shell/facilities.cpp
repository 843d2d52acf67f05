// The shell's own facilities that the page calls like commands: the open,
// save and folder dialogs, the message box, the window's attention request
// and system notifications. They run on the main loop and never block it: a
// dialog settles its call when the user answers.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/facilities.hpp"
#include "shell/shell.hpp"

namespace gtk_shell {
namespace {

using platform::Value;

// The shared wording of argument errors. With key "title", name "dialog_open" and why "expected a
// string" it gives: invalid args `title` for command `dialog_open`: expected a string.
std::string invalid(std::string_view key, std::string_view name, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + std::string(why);
}

// An optional member of the arguments: absent or null is none, another type an error.
struct Reader {
  // Both the name and the arguments are borrowed, so a Reader must not outlive the call whose
  // arguments it reads.
  std::string_view name;
  const Value& args;
  // Holds the first error met; later ones never replace it. The readers return an empty result on
  // error, so the caller has to look here before using what it read.
  std::optional<std::string> error;

  std::optional<std::string> text(std::string_view key) {
    // Arguments that are no object are read as if the member were absent, so a call without
    // arguments gets the defaults rather than an error.
    auto it = args.is_object() ? args.find(std::string(key)) : args.end();
    if (!args.is_object() || it == args.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      if (!error) error = invalid(key, name, "expected a string");
      return std::nullopt;
    }
    return it->get<std::string>();
  }
  // Absent and null both read as false, so the caller cannot tell a missing flag from one switched
  // off.
  bool flag(std::string_view key) {
    auto it = args.is_object() ? args.find(std::string(key)) : args.end();
    if (!args.is_object() || it == args.end() || it->is_null()) return false;
    if (!it->is_boolean()) {
      if (!error) error = invalid(key, name, "expected a boolean");
      return false;
    }
    return it->get<bool>();
  }
  // All or nothing: one malformed entry discards the filters already gathered, so a dialog is
  // never built from half a list.
  std::vector<Filter> filters() {
    std::vector<Filter> out;
    auto it = args.is_object() ? args.find("filters") : args.end();
    if (!args.is_object() || it == args.end() || it->is_null()) return out;
    if (!it->is_array()) {
      if (!error) error = invalid("filters", name, "expected a list");
      return out;
    }
    for (const auto& f : *it) {
      Filter filter;
      // Presence is tested before each lookup, and the short-circuit keeps a lookup from reaching
      // a member that is not there.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array()) {
        if (!error) error = invalid("filters", name, "expected {name, extensions}");
        return {};
      }
      filter.name = f["name"].get<std::string>();
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) {
          if (!error) error = invalid("filters", name, "expected string extensions");
          return {};
        }
        filter.extensions.push_back(e.get<std::string>());
      }
      out.push_back(std::move(filter));
    }
    return out;
  }
};

// Dialogs now on screen, each with the way to cancel it.
struct OpenDialog {
  std::string kind;
  std::function<void()> cancel;
};
// Ordered by opening time, newest last, which the dismissal below relies on. There is no lock: it
// is to be touched from the main loop only.
std::vector<std::shared_ptr<OpenDialog>>& open_dialogs() {
  static std::vector<std::shared_ptr<OpenDialog>> list;
  return list;
}

// Compares pointers, not contents, so two open dialogs of the same kind stay distinct. Forgetting
// an entry that is already gone does nothing.
void forget(const std::shared_ptr<OpenDialog>& d) {
  auto& list = open_dialogs();
  std::erase(list, d);
}

// Null before the main window exists; GTK then shows the dialog without a parent.
GtkWindow* parent_window() {
  auto* w = shell().main_window;
  return w ? GTK_WINDOW(w) : nullptr;
}

// Case does not matter to people naming files: "*.pdf" also takes "X.PDF".
std::string any_case_pattern(const std::string& ext) {
  // "pdf" becomes "*.[pP][dD][fF]" and "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]". Only ASCII
  // letters get both cases; bytes of other characters pass through unchanged and match exactly.
  std::string out = "*.";
  for (unsigned char c : ext) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += static_cast<char>(g_ascii_tolower(c));
      out += static_cast<char>(g_ascii_toupper(c));
      out += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      // A glob character gets a bracket class of its own so that it stands for itself: "a?"
      // becomes "*.[aA][?]", which does not match "x.ab".
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// GTK hands over a string to be freed, or null when the choice has no local path; null becomes the
// empty text, which the response handler treats as no choice.
std::string take_filename(GtkFileChooser* chooser) {
  char* f = gtk_file_chooser_get_filename(chooser);
  std::string out = f ? f : "";
  g_free(f);
  return out;
}

// Returns as soon as the dialog is shown; the response handler settles the call later. The request
// is read only during this call and what is needed afterwards is copied, since the caller's
// request is gone by the time the user answers.
void show_chooser(const DialogRequest& req, dispatch::Settle settle) {
  GtkFileChooserAction action = req.kind == "save"  ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : req.directory     ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = req.title.value_or(req.kind == "save" ? "Save" : req.directory ? "Choose a folder" : "Open");
  auto* chooser = gtk_file_chooser_native_new(title.c_str(), parent_window(), action, nullptr, nullptr);
  auto* fc = GTK_FILE_CHOOSER(chooser);
  for (const auto& f : req.filters) {
    auto* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(e).c_str());
    gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  }
  if (req.kind == "save") {
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (req.default_path) {
      std::string p = *req.default_path;
      // An absolute "/data/out/report.pdf" opens the folder "/data/out" with "report.pdf" filled
      // in. A relative "out/report.pdf" gives only the name and leaves the folder to GTK.
      char* base = g_path_get_basename(p.c_str());
      if (g_path_is_absolute(p.c_str())) {
        char* dir = g_path_get_dirname(p.c_str());
        gtk_file_chooser_set_current_folder(fc, dir);
        g_free(dir);
      }
      gtk_file_chooser_set_current_name(fc, base);
      g_free(base);
    }
  } else {
    gtk_file_chooser_set_select_multiple(fc, req.multiple);
  }

  // Outlives this function on the heap. The response handler borrows it, and the idle callback at
  // the end of that handler frees it together with the dialog.
  struct State {
    GtkFileChooserNative* chooser;
    dispatch::Settle settle;
    bool multiple;
    std::shared_ptr<OpenDialog> entry;
    bool settled = false;
  };
  // Multiple is masked for a save, so a save is answered with a single path or null, never with a
  // list.
  auto* state = new State{chooser, std::move(settle), req.multiple && req.kind != "save", nullptr};
  // Hiding a native dialog does not emit "response", so the signal is sent by hand; without it the
  // call would stay unsettled. The raw chooser pointer holds because the handler takes the entry
  // off the list before the chooser is released.
  state->entry = std::make_shared<OpenDialog>(OpenDialog{req.kind, [chooser] {
                                                           gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
                                                           g_signal_emit_by_name(chooser, "response",
                                                                                 GTK_RESPONSE_CANCEL);
                                                         }});
  open_dialogs().push_back(state->entry);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* st = static_cast<State*>(data);
                     // The state lives on until the idle callback, so a second response can still
                     // arrive in between; it must not use the settle function already moved out or
                     // queue a second release.
                     if (st->settled) return;
                     st->settled = true;
                     Value answer;  // null: cancelled
                     if (response == GTK_RESPONSE_ACCEPT) {
                       auto* fc = GTK_FILE_CHOOSER(dialog);
                       if (st->multiple) {
                         // The shape follows the request, not the number chosen: with multiple
                         // set, one file still gives a list of one. Otherwise the answer is a
                         // plain string.
                         answer = Value::array();
                         GSList* files = gtk_file_chooser_get_filenames(fc);
                         for (GSList* l = files; l; l = l->next) answer.push_back(std::string(static_cast<char*>(l->data)));
                         g_slist_free_full(files, g_free);
                       } else if (auto path = take_filename(fc); !path.empty()) {
                         answer = path;
                       }
                     }
                     // Taken off the list before settling, so whatever the answer sets off no
                     // longer finds this dialog as open.
                     forget(st->entry);
                     auto settle = std::move(st->settle);
                     // Released from the loop: the dialog is still inside its own signal.
                     g_idle_add_once(
                         +[](gpointer p) {
                           auto* s = static_cast<State*>(p);
                           // Drops the reference got when the chooser was created, which nothing
                           // else releases.
                           g_object_unref(s->chooser);
                           delete s;
                         },
                         st);
                     settle(std::move(answer));
                   }),
                   state);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The warning type and the yes/no buttons are the fallbacks here; read_dialog has already turned
// away values outside the known sets.
void show_message(const DialogRequest& req, dispatch::Settle settle) {
  GtkMessageType type = req.message_kind == "error"  ? GTK_MESSAGE_ERROR
                        : req.message_kind == "info" ? GTK_MESSAGE_INFO
                                                     : GTK_MESSAGE_WARNING;
  GtkButtonsType buttons = req.buttons == "ok" ? GTK_BUTTONS_OK : GTK_BUTTONS_YES_NO;
  // The text goes in as an argument of "%s", so a percent sign in the message, as in "50% done",
  // is shown as it is and not read as a format.
  auto* dialog = gtk_message_dialog_new(parent_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, buttons,
                                        "%s", req.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), req.title.value_or("Pellora").c_str());
  struct State {
    dispatch::Settle settle;
    std::shared_ptr<OpenDialog> entry;
    bool settled = false;
  };
  auto* state = new State{std::move(settle), nullptr};
  // Cancelling sends the same response as closing the window. It is neither yes nor OK, so the
  // call is answered with false.
  state->entry = std::make_shared<OpenDialog>(
      OpenDialog{"message", [dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT); }});
  open_dialogs().push_back(state->entry);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* st = static_cast<State*>(data);
                     if (st->settled) return;
                     st->settled = true;
                     forget(st->entry);
                     // Moved out first because the state is deleted next; the answer comes last,
                     // when the dialog is already gone.
                     auto settle = std::move(st->settle);
                     delete st;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     settle(Value(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
                   }),
                   state);
  gtk_widget_show_all(dialog);
}

#ifdef PELLORA_AUTOMATION
// The test seam: scripted answers stand in for the next dialogs, and every
// request they answer is kept for the test to read.
struct Script {
  // Used from the front, one for each dialog; once empty, real dialogs appear again.
  std::vector<Value> answers;
  Value seen = Value::array();
};
Script& script() {
  static Script s;
  return s;
}
#endif

void show_dialog(const DialogRequest& req, dispatch::Settle settle) {
#ifdef PELLORA_AUTOMATION
  auto& s = script();
  if (!s.answers.empty()) {
    Value answer = s.answers.front();
    s.answers.erase(s.answers.begin());
    // Recorded before settling, so a test that reacts to the answer already finds the request.
    s.seen.push_back(req.to_json());
    settle(std::move(answer));
    return;
  }
#endif
  if (req.kind == "message") show_message(req, std::move(settle));
  else show_chooser(req, std::move(settle));
}

// Starts as "default" and is decided at most once, by notification_request; the result then stays
// for the life of the process.
std::string& notification_permission() {
  static std::string state = "default";
  return state;
}

}  // namespace

// Members depend on the kind. The title is left out when none was given, whereas a save carries
// "defaultPath" as null in that case.
Value DialogRequest::to_json() const {
  Value v = Value::object();
  v["kind"] = kind;
  if (title) v["title"] = *title;
  if (kind == "open") {
    v["directory"] = directory;
    v["multiple"] = multiple;
  }
  if (kind == "save") v["defaultPath"] = default_path ? Value(*default_path) : Value();
  if (kind == "message") {
    v["message"] = message;
    v["messageKind"] = message_kind;
    v["buttons"] = buttons;
  }
  if (kind != "message") {
    Value fs = Value::array();
    for (const auto& f : filters) fs.push_back({{"name", f.name}, {"extensions", f.extensions}});
    v["filters"] = fs;
  }
  return v;
}

// Reads every member first and checks for an error at the end, so the caller gets either a
// complete request or the first error found. A name other than the open and save ones is read as a
// message box.
std::expected<DialogRequest, std::string> read_dialog(std::string_view name, const Value& args) {
  Reader r{name, args, std::nullopt};
  DialogRequest req;
  req.title = r.text("title");
  if (name == "dialog_open") {
    req.kind = "open";
    req.directory = r.flag("directory");
    req.multiple = r.flag("multiple");
    req.filters = r.filters();
  } else if (name == "dialog_save") {
    req.kind = "save";
    req.default_path = r.text("defaultPath");
    req.filters = r.filters();
  } else {
    req.kind = "message";
    auto message = r.text("message");
    // A message of the wrong type has already left its own error; testing for one keeps "expected
    // a string" from turning into "missing field".
    if (!message && !r.error) r.error = invalid("message", name, "missing field `message`");
    req.message = message.value_or("");
    req.message_kind = r.text("kind").value_or("warning");
    req.buttons = r.text("buttons").value_or("yes_no");
    // Checked after the default is filled in, so an absent kind passes as "warning" while an
    // unknown one such as "question" is an error.
    if (!r.error && req.message_kind != "warning" && req.message_kind != "info" && req.message_kind != "error")
      r.error = invalid("kind", name, "expected warning, info or error");
    if (!r.error && req.buttons != "yes_no" && req.buttons != "ok")
      r.error = invalid("buttons", name, "expected yes_no or ok");
  }
  if (r.error) return std::unexpected(*r.error);
  return req;
}

#ifdef PELLORA_AUTOMATION
// What the page asked of the desktop for attention, for the end-to-end tests.
Value& attention_seen() {
  static Value seen = Value::array();
  return seen;
}
#endif

void request_attention() {
#ifdef PELLORA_AUTOMATION
  attention_seen().push_back({{"kind", "attention"}});
#endif
  auto* w = shell().main_window;
  // The hint is cleared when the window becomes active. Set on a window that is active already, it
  // would stay until the person left and came back.
  if (!w || gtk_window_is_active(GTK_WINDOW(w))) return;
  gtk_window_set_urgency_hint(GTK_WINDOW(w), TRUE);
}

void watch_attention(GtkWidget* window) {
  // The hint has done its job once the person looks at the window.
  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer) {
                     if (gtk_window_is_active(GTK_WINDOW(w))) gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
                   }),
                   nullptr);
}

// True means the name is a facility and the call has been settled or will be by its dialog. False
// leaves the settle function uncalled, so the caller can go on to the command table with it.
bool run_facility(std::string_view name, const Value& args, dispatch::Settle settle) {
  if (name == "dialog_open" || name == "dialog_save" || name == "dialog_message") {
    auto req = read_dialog(name, args);
    if (!req) settle(dispatch::fail(req.error()));
    else show_dialog(*req, std::move(settle));
    return true;
  }
  if (name == "window_attention") {
    request_attention();
    settle(Value());
    return true;
  }
  if (name == "notification_state") {
    settle(Value(notification_permission()));
    return true;
  }
  if (name == "notification_request") {
    // The desktop shows notifications of an application that holds its name
    // on the session bus; without one nothing could be shown.
    auto& state = notification_permission();
    // Only the first request decides; later ones repeat the stored answer even if the connection
    // has changed since.
    if (state == "default")
      state = g_application_get_dbus_connection(G_APPLICATION(shell().app)) ? "granted" : "denied";
    settle(Value(state));
    return true;
  }
  if (name == "notification_show") {
    Reader r{name, args, std::nullopt};
    auto title = r.text("title");
    auto body = r.text("body");
    if (r.error) {
      settle(dispatch::fail(*r.error));
      return true;
    }
#ifdef PELLORA_AUTOMATION
    attention_seen().push_back({{"kind", "notification"}, {"title", title.value_or("")}, {"body", body.value_or("")}});
#endif
    // Without permission nothing is shown, yet the call still succeeds with null, so the page
    // cannot tell from the answer whether a notification appeared.
    if (notification_permission() == "granted") {
      auto* n = g_notification_new(title.value_or("Pellora").c_str());
      if (body) g_notification_set_body(n, body->c_str());
      // The fixed id makes a new notification replace the previous one instead of piling up beside
      // it.
      g_application_send_notification(G_APPLICATION(shell().app), "attention", n);
      g_object_unref(n);
    }
    settle(Value());
    return true;
  }
#ifdef PELLORA_AUTOMATION
  if (name == "test_dialog_script") {
    auto it = args.is_object() ? args.find("answers") : args.end();
    if (it == args.end() || !it->is_array()) {
      settle(dispatch::fail(invalid("answers", name, "expected a list")));
      return true;
    }
    // Added behind answers not yet used, so a script can be given in several calls.
    for (const auto& a : *it) script().answers.push_back(a);
    settle(Value());
    return true;
  }
  if (name == "test_attention_seen") {
    // Reading also empties the record, so each call returns what was seen since the one before.
    settle(std::exchange(attention_seen(), Value::array()));
    return true;
  }
  if (name == "test_dialog_seen") {
    Value seen = std::exchange(script().seen, Value::array());
    settle(std::move(seen));
    return true;
  }
  if (name == "test_dialog_dismiss") {
    // Cancels the newest real dialog; answers its kind, or null with none open.
    auto& list = open_dialogs();
    if (list.empty()) {
      settle(Value());
      return true;
    }
    // A copy of the pointer, because cancelling runs the response handler, which removes the entry
    // from the list while its cancel function is still running.
    auto d = list.back();
    // Settled before the cancel, so this call is answered ahead of the dialog's own call.
    settle(Value(d->kind));
    d->cancel();
    return true;
  }
  if (name == "test_color_scheme") {
    // The desktop's dark preference, as a person would switch it.
    bool dark = args.is_object() && args.value("dark", false);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    settle(Value());
    return true;
  }
  if (name == "test_drop") {
    std::vector<std::string> paths;
    if (args.is_object() && args.contains("paths") && args["paths"].is_array())
      for (const auto& p : args["paths"])
        if (p.is_string()) paths.push_back(p.get<std::string>());
    // Sends the events a real drag would, in the same order, through the same report and its check
    // of the page's origin; entries that are not strings were skipped above.
    report_drag("over", {});
    report_drag("drop", paths);
    settle(Value());
    return true;
  }
#endif
  // Nothing was settled on this path; the name is left for the caller to check and dispatch.
  return false;
}

}  // namespace gtk_shell
