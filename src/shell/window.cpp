// The main window: its web context and data store, the view with the bridge,
// and the navigation rules that keep the view on the embedded UI.
#include <cstdio>
#include <filesystem>
#include <string>

#include "dispatch/config.hpp"
#include "platform/dirs.hpp"
#include "platform/fds.hpp"
#include "shell/facilities.hpp"
#include "shell/shell.hpp"

namespace gtk_shell {
namespace {

bool is_web_link(std::string_view uri) { return uri.starts_with("https://") || uri.starts_with("http://"); }

// Both ways a page can ask for a new window, the policy decision and the "create" signal, end
// here. A null or non-web URI is dropped without a word. A failed launch is not reported either,
// but its GError belongs to the caller and has to be freed.
void open_in_system(const char* uri) {
  if (!uri || !is_web_link(uri)) return;
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) g_clear_error(&err);
}

// TRUE tells WebKit the decision was made here, so each path returning it calls ignore first.
// FALSE leaves the decision to WebKit's default handler, which lets the load go on.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // No second window of the UI: web links open in the system's browser.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      open_in_system(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Frames may show other pages; only the top document must stay on the app
      // origin. Navigation actions cannot tell frames apart, responses can.
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Subframes and subresources leave here, so the origin test below applies to the top
      // document alone.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
      // A null URI is compared as an empty string, so no null pointer reaches origin_of.
      if (config::origin_of(uri ? uri : "") != config::APP_ORIGIN) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// Returning null tells WebKit that no new view was made, so the page gets no window and the link
// goes to the system's handler instead.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_in_system(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

// Loads that need no response (about:blank, about:srcdoc) pass no response
// decision: a top document that commits anywhere but the app goes back to the
// entry page, from the main loop rather than inside the load's own signal.
void return_to_app(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (config::origin_of(uri ? uri : "") == config::APP_ORIGIN) return;
  // The idle source owns a reference to the view: it is taken here and dropped by g_object_unref
  // when the source is removed. The view therefore still exists when the callback runs, even if
  // its window was destroyed in between.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* v = WEBKIT_WEB_VIEW(data);
        const char* now = webkit_web_view_get_uri(v);
        // The URI is read again because another load may have reached the app since the callback
        // was queued. Loading the entry page then would throw away a good page.
        if (config::origin_of(now ? now : "") != config::APP_ORIGIN)
          webkit_web_view_load_uri(v, std::string(config::APP_ENTRY).c_str());
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
}

// The counter goes up for every commit, also for one that return_to_app then undoes: a stray
// about:blank followed by the entry page adds 2.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    shell().page_generation.fetch_add(1);
    return_to_app(view);
  }
  // The web engine opens some descriptors without the flag while it starts.
  if (event == WEBKIT_LOAD_FINISHED) platform::fds::close_on_exec_all();
}

// A page that closes itself only emits a signal, so the window has to be destroyed here. That in
// turn runs on_window_destroy, which clears both pointers.
void on_view_close(WebKitWebView*, gpointer) {
  if (shell().main_window) gtk_widget_destroy(shell().main_window);
}

// Cleared so that later calls see null instead of a destroyed widget: present_main then does
// nothing, and an automation session asking for a view gets a new window.
void on_window_destroy(GtkWidget*, gpointer) {
  shell().main_window = nullptr;
  shell().main_view = nullptr;
}

#ifdef PELLORA_AUTOMATION
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  if (shell().main_view) return shell().main_view;
  auto* view = create_main_window(true);
  // The window now holds the application; drop the hold taken while waiting.
  if (shell().holding) {
    // The flag goes down with the release, so one hold is released once, even if the window is
    // closed and a session asks for a view again.
    shell().holding = false;
    g_application_release(G_APPLICATION(shell().app));
  }
  setup();
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::PRODUCT_NAME).c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that sscanf can't read keep their 0: "3.1" would give 3, 1 and 0.
  std::sscanf(PELLORA_VERSION, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}
#endif

// The window's icon from the configuration's pixels; also the default of the
// program's other windows.
void set_icon(GtkWindow* window, const config::Icon& icon) {
  // Four bytes per pixel, so a 32 by 32 icon needs exactly 4096. With any other length the window
  // keeps its default icon, since the pixbuf trusts the sizes it is given and could read past the
  // end.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return;
  // g_bytes_new copies the pixels, and the pixbuf takes its own reference to the copy, so neither
  // depends on the configuration's buffer afterwards.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, pixbuf);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

WebKitWebContext* create_main_web_context() {
  WebKitWebsiteDataManager* data = nullptr;
  auto data_dir = platform::dirs::data_dir(platform::dirs::env);
  auto cache_dir = platform::dirs::cache_dir(platform::dirs::env);
  // Storage on disk needs both directories. If either is unknown, the ephemeral manager keeps the
  // data in memory and it is gone when the program ends.
  if (data_dir && cache_dir) {
    auto base = (*data_dir / "main").string(), cache = (*cache_dir / "webkit-main").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  auto* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Schemes and signal handlers are set before the context is returned, so no view can start
  // loading in it ahead of them.
  register_schemes(context);
#ifdef PELLORA_AUTOMATION
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
#endif
  return context;
}

// Expects shell() to hold the application and web context already. The bridge goes into the
// content manager before the view exists, and handlers and shell pointers are set before the first
// load, so that load finds everything in place.
WebKitWebView* create_main_window(bool automation) {
  auto& s = shell();
  const auto& w = s.context.window;
  auto* manager = webkit_user_content_manager_new();
  install_bridge(manager);
  // These properties can only be set while the view is constructed, hence g_object_new with all
  // three instead of setters later.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context, "user-content-manager",
                                            manager, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  auto* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Scripts can't open windows on their own; those a user's click asks for still reach the
  // handlers below.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  watch_drops(view);

  auto* window = gtk_application_window_new(s.app);
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  set_icon(GTK_WINDOW(window), s.context.icon);
  GdkGeometry geometry{};
  geometry.min_width = w.min_width;
  geometry.min_height = w.min_height;
  // GDK_HINT_MIN_SIZE makes GTK read the two minimum fields only, so the zeros in the rest of the
  // struct have no effect.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
  // The container takes over the view's floating reference. The window then owns the view, and
  // main_view is a plain pointer that holds only until the window is destroyed.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  watch_attention(window);
  s.main_window = window;
  s.main_view = view;

  std::string entry = std::string(config::APP_ENTRY);
  webkit_web_view_load_uri(view, entry.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return view;
}

// Brings back an existing window, minimized or hidden, and never creates one.
void present_main() {
  auto* window = shell().main_window;
  if (!window) return;
  gtk_window_deiconify(GTK_WINDOW(window));
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace gtk_shell
