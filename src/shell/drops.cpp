// Files dragged onto the main view: reported to the page as "drag-drop"
// events ("over", "leave", "drop" with paths). The handlers run before the web
// engine's, and take only drags that carry file links, so the engine neither
// opens a dropped file nor sees its path; drags inside the page stay its own.
#include "dispatch/config.hpp"
#include "shell/facilities.hpp"
#include "shell/shell.hpp"

namespace gtk_shell {
namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context) {
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list()) return true;
  return false;
}

// Set between our own drop and its data, so data asked for by the engine
// passes by untouched.
bool awaiting_drop = false;

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  report_drag("over", {});
  return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer) {
  if (!carries_files(context)) return;
  report_drag("leave", {});
  g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  awaiting_drop = true;
  gtk_drag_get_data(view, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer) {
  if (!awaiting_drop) return;
  awaiting_drop = false;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      // Only local files have a path; other links are no files to read.
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  report_drag("drop", paths);
}

}  // namespace

void report_drag(std::string_view type, const std::vector<std::string>& paths) {
  // Paths are for the app's own page only.
  auto* view = shell().main_view;
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || config::origin_of(uri) != config::APP_ORIGIN) return;
  platform::Value payload = platform::Value::object();
  payload["type"] = std::string(type);
  if (type == "drop") payload["paths"] = paths;
  host().emit("main", "drag-drop", payload);
}

void watch_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace gtk_shell
