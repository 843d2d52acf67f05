#pragma once
// The shell's facilities beside the command table: dialogs, the message box,
// attention, notifications and file drops. Reached through the bridge with
// the same caller check as commands.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatch.hpp"
#include "platform/json.hpp"

namespace gtk_shell {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

// One dialog as the page asked for it.
struct DialogRequest {
  std::string kind;  // "open", "save" or "message"
  std::optional<std::string> title;
  bool directory = false, multiple = false;      // open
  std::optional<std::string> default_path;       // save
  std::vector<Filter> filters;                   // open and save
  std::string message, message_kind, buttons;    // message
  platform::Value to_json() const;
};

std::expected<DialogRequest, std::string> read_dialog(std::string_view name, const platform::Value& args);

// Runs facility `name`, settling through `settle`; false when `name` is not one.
bool run_facility(std::string_view name, const platform::Value& args, dispatch::Settle settle);

// The window's informational attention request, and its clearing on focus.
void request_attention();
void watch_attention(GtkWidget* window);

// Files dragged onto the main view become "drag-drop" events of the page,
// taken before the web engine's own handling.
void watch_drops(WebKitWebView* view);
void report_drag(std::string_view type, const std::vector<std::string>& paths);

}  // namespace gtk_shell
