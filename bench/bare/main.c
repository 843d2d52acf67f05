/* The smallest GTK + WebKitGTK window: a one-line page from a custom scheme,
   or the page at $BARE_URL. With $BARE_ROOT the custom scheme serves the files
   of that folder instead (bare://localhost/x.html is $BARE_ROOT/x.html), as
   the real program serves its own assets on its scheme. The page's script
   posts messages; the window writes each as a line "page: <message>" to
   $BARE_LOG with the milliseconds since the process started (the one-line page
   posts the mark the real program writes, "page: script started"). With
   $BARE_SHOT it saves what the view shows at each mark as that PNG. */
#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static struct timespec start;
static const char PAGE[] =
    "<!doctype html><title>bare</title><script>webkit.messageHandlers.mark.postMessage('script started')</script>";

static const char *type_of(const char *path) {
  static const char *const TYPES[][2] = {{".html", "text/html"}, {".css", "text/css"}, {".js", "text/javascript"},
                                         {".woff2", "font/woff2"}, {".svg", "image/svg+xml"}, {".png", "image/png"}};
  for (size_t i = 0; i < G_N_ELEMENTS(TYPES); i++)
    if (g_str_has_suffix(path, TYPES[i][0])) return TYPES[i][1];
  return "application/octet-stream";
}

static void serve_file(WebKitURISchemeRequest *request, const char *root) {
  const char *path = webkit_uri_scheme_request_get_path(request);
  gchar *contents = NULL;
  gsize size = 0;
  GError *error = NULL;
  // A benchmark's own files: no ".." in what it asks for.
  if (!path || strstr(path, "..")) {
    error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  } else {
    gchar *file = g_build_filename(root, path, NULL);
    g_file_get_contents(file, &contents, &size, &error);
    g_free(file);
  }
  if (error) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, type_of(path));
  g_object_unref(stream);
}

static void on_request(WebKitURISchemeRequest *request, gpointer data) {
  const char *root = g_getenv("BARE_ROOT");
  if (root && *root) return serve_file(request, root);
  GInputStream *stream = g_memory_input_stream_new_from_data(PAGE, (gssize)strlen(PAGE), NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(PAGE), "text/html");
  g_object_unref(stream);
}

static void on_snapshot(GObject *view, GAsyncResult *result, gpointer data) {
  cairo_surface_t *surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  if (!surface) return;
  cairo_surface_write_to_png(surface, g_getenv("BARE_SHOT"));
  cairo_surface_destroy(surface);
}

static void on_mark(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer data) {
  JSCValue *value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
  const char *path = g_getenv("BARE_LOG");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char *text = jsc_value_to_string(value);
  char *line = g_strdup_printf("+%6ldms page: %s\n", ms, text);
  size_t left = strlen(line);
  for (const char *p = line; left > 0;) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= (size_t)n;
  }
  g_free(line);
  g_free(text);
  close(fd);
  // $BARE_SHOT: what the view shows at the mark, as a PNG at that path.
  const char *shot = g_getenv("BARE_SHOT");
  if (shot && *shot)
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(data), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, NULL,
                                 on_snapshot, NULL);
}

static void on_activate(GtkApplication *app, gpointer data) {
  WebKitWebContext *context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", on_request, NULL, NULL);
  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(manager, "mark");
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, NULL));
  g_signal_connect(manager, "script-message-received::mark", G_CALLBACK(on_mark), view);
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  const char *url = g_getenv("BARE_URL");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url && *url ? url : "bare://localhost/");
  gtk_widget_show_all(window);
}

int main(int argc, char **argv) {
  clock_gettime(CLOCK_MONOTONIC, &start);
  GtkApplication *app = gtk_application_new("ai.vantorel.pellora.benchbare", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  int status = g_application_run(G_APPLICATION(app), 0, NULL);
  g_object_unref(app);
  return status;
}
