// The platform window and its pop-ups in GTK/WebKit: a web context and data
// store of their own (persistent cookies), no command bridge, no app schemes.
// The rules themselves live in tessel_window; this file only wires signals to
// them and runs their window calls on the UI thread.
#include <fmt/format.h>
#include <libsoup/soup.h>

#include <future>
#include <map>
#include <optional>
#include <string>

#include "platform/runtime.hpp"
#include "platform/dirs.hpp"
#include "platform/test_network.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell.hpp"
#include "tessel/hosts.hpp"
#include "tessel/window.hpp"

namespace gtk_shell {
namespace {

using tessel_window::Done;

struct Entry {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Touched on the UI thread only.
std::map<std::string, Entry> VIEWS;
WebKitWebContext* CONTEXT = nullptr;

const std::string& platform_label() {
  static const std::string l(tessel_window::LABEL);
  return l;
}

std::string uri_of(WebKitURIRequest* r) {
  const char* u = r ? webkit_uri_request_get_uri(r) : nullptr;
  return u ? u : "";
}

// Runs `fn` on the UI thread and answers its result: inline when already there.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
  if (on_main_thread()) return fn();
  using R = decltype(fn());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto result = task->get_future();
  // The UI thread never waits for the pools, so a pool thread waiting for it
  // cannot deadlock; a task worker must not wait at all, which test builds check.
  platform::runtime::may_block("waiting for the UI thread");
  post_main([task] { (*task)(); });
  return result.get();
}

Done missing(const std::string& label) { return std::unexpected(fmt::format("window not found: {}", label)); }

// Web schemes are judged when their answer comes, where the main frame is
// known; anything else never loads in a frame, so it is judged now.
bool judged_at_response(const std::string& uri) {
  return uri.starts_with("https:") || uri.starts_with("http:") || uri.starts_with("about:") ||
         uri.starts_with("data:") || uri.starts_with("blob:");
}

WebKitWebContext* platform_context() {
  if (CONTEXT) return CONTEXT;
  WebKitWebsiteDataManager* data = nullptr;
  auto data_dir = platform::dirs::data_dir(platform::dirs::env);
  auto cache_dir = platform::dirs::cache_dir(platform::dirs::env);
  std::string store(tessel_window::DATA_STORE);
  if (data_dir && cache_dir) {
    auto base = (*data_dir / store).string(), cache = (*cache_dir / ("webkit-" + store)).string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  if (auto proxy = platform::test_network::proxy()) {
    auto* settings = webkit_network_proxy_settings_new(proxy->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  CONTEXT = webkit_web_context_new_with_website_data_manager(data);
  auto* cookies = webkit_website_data_manager_get_cookie_manager(data);
  if (data_dir) {
    auto file = (*data_dir / store / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(cookies, file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(data);
  if (auto ca = platform::test_network::ca_file()) {
    // Only the test build's stand-in certificate, only for the hosts it names.
    GError* err = nullptr;
    if (auto* cert = g_tls_certificate_new_from_file(ca->c_str(), &err)) {
      auto hosts = platform::test_network::tls_hosts();
      hosts.emplace_back(tessel_hosts::APP_HOST);
      for (const auto& host : hosts) webkit_web_context_allow_tls_certificate_for_host(CONTEXT, cert, host.c_str());
      g_object_unref(cert);
    }
    g_clear_error(&err);
  }
  return CONTEXT;
}

// Plain top-level windows, not the application's: a hidden platform window
// must not keep the program running once the main window is closed.
GtkWidget* top_level() { return gtk_window_new(GTK_WINDOW_TOPLEVEL); }

void configure(WebKitWebView* view) {
  auto* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_user_agent(settings, std::string(tessel_hosts::USER_AGENT).c_str());
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
}

// The address a navigation or main-frame response asks for, to be judged by
// the window's rules; none when WebKit decides alone (a navigation judged at
// its response, a sub-resource, any other decision).
std::optional<std::string> judged_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto uri = uri_of(webkit_navigation_action_get_request(action));
    if (judged_at_response(uri)) return std::nullopt;
    return uri;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return std::nullopt;
    return uri_of(webkit_response_policy_decision_get_request(r));
  }
  return std::nullopt;
}

// --- pop-ups ---

const std::string* label_of(WebKitWebView* view) {
  for (auto& [label, e] : VIEWS)
    if (e.view == view) return &label;
  return nullptr;
}

gboolean popup_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  auto* label = label_of(view);
  if (!label) return FALSE;
  std::string l = *label;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    tessel_window::popup_new_window(uri_of(webkit_navigation_action_get_request(action)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto uri = judged_uri(decision, type);
  if (!uri || tessel_window::popup_allow_navigation(l, *uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* popup_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  tessel_window::popup_new_window(uri_of(webkit_navigation_action_get_request(action)));
  return nullptr;
}

void popup_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (auto* label = label_of(view)) tessel_window::popup_load_finished(*label, webkit_web_view_get_uri(view) ?: "");
}

void popup_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  if (title && *title) gtk_window_set_title(GTK_WINDOW(window), title);
}

void popup_ready(WebKitWebView* view, gpointer window) {
  // The opener's window features: the pop-up takes the size it asked for.
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  if (geometry.width > 0 && geometry.height > 0) gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(GTK_WINDOW(window));
}

void popup_view_close(WebKitWebView*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }

void popup_destroyed(GtkWidget* window, gpointer) {
  for (auto it = VIEWS.begin(); it != VIEWS.end(); ++it)
    if (it->second.window == window) {
      VIEWS.erase(it);
      break;
    }
  tessel_window::popup_destroyed();
}

// --- the platform window ---

gboolean platform_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // New windows: the create signal decides.
  auto uri = judged_uri(decision, type);
  if (!uri || tessel_window::allow_navigation(*uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* platform_create(WebKitWebView* parent, WebKitNavigationAction* action, gpointer) {
  auto label = tessel_window::new_window(uri_of(webkit_navigation_action_get_request(action)));
  if (!label) return nullptr;
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(parent));
  configure(view);
  auto* window = top_level();
  gtk_window_set_title(GTK_WINDOW(window), std::string(tessel_window::POPUP_TITLE).c_str());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(popup_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(popup_create), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(popup_title), window);
  g_signal_connect(view, "load-changed", G_CALLBACK(popup_loaded), nullptr);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(popup_ready), window);
  g_signal_connect(view, "close", G_CALLBACK(popup_view_close), window);
  g_signal_connect(window, "destroy", G_CALLBACK(popup_destroyed), nullptr);
  VIEWS[*label] = {window, view};
  return GTK_WIDGET(view);
}

void platform_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  tessel_window::load_finished(webkit_web_view_get_uri(view) ?: "");
}

gboolean platform_delete(GtkWidget*, GdkEvent*, gpointer) {
  tessel_window::close_requested();
  return TRUE;  // never destroyed: it keeps its pages and session
}

Done build_platform(bool visible) {
  if (VIEWS.contains(platform_label())) return {};
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", platform_context(), nullptr));
  configure(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(platform_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(platform_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(platform_loaded), nullptr);
  auto* window = top_level();
  gtk_window_set_title(GTK_WINDOW(window), std::string(tessel_window::TITLE).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), tessel_window::WIDTH, tessel_window::HEIGHT);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(platform_delete), nullptr);
  webkit_web_view_load_uri(view, "about:blank");
  gtk_widget_show(GTK_WIDGET(view));
  if (visible) {
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  }
  VIEWS[platform_label()] = {window, view};
  return {};
}

struct CookieRead {
  std::promise<std::expected<std::vector<tessel_window::Cookie>, std::string>> done;
};

void cookies_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieRead> read(static_cast<CookieRead*>(data));
  GError* err = nullptr;
  GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &err);
  if (err) {
    read->done.set_value(std::unexpected(std::string(err->message)));
    g_error_free(err);
    return;
  }
  std::vector<tessel_window::Cookie> out;
  for (GList* l = list; l; l = l->next) {
    auto* c = static_cast<SoupCookie*>(l->data);
    tessel_window::Cookie k;
    k.name = soup_cookie_get_name(c) ?: "";
    k.value = soup_cookie_get_value(c) ?: "";
    if (const char* d = soup_cookie_get_domain(c)) k.domain = d;
    if (const char* p = soup_cookie_get_path(c)) k.path = p;
    // libsoup turns a Max-Age into an expiry date: either makes it persistent.
    k.expires = soup_cookie_get_expires(c) != nullptr;
    k.secure = soup_cookie_get_secure(c);
    k.http_only = soup_cookie_get_http_only(c);
    out.push_back(std::move(k));
  }
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  read->done.set_value(std::move(out));
}

WebKitCookieManager* cookie_manager() {
  return webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(platform_context()));
}

class GtkPlatformWebview : public tessel_window::Webview {
 public:
  Done build_platform(bool visible) override {
    return on_main([visible] { return gtk_shell::build_platform(visible); });
  }
  bool exists(const std::string& label) override {
    return on_main([&] { return VIEWS.contains(label); });
  }
  std::vector<std::string> labels() override {
    return on_main([] {
      std::vector<std::string> out;
      for (auto& [l, _] : VIEWS) out.push_back(l);
      return out;
    });
  }
  Done navigate(const std::string& label, const std::string& url) override {
    return on_main([&]() -> Done {
      auto it = VIEWS.find(label);
      if (it == VIEWS.end()) return missing(label);
      webkit_web_view_load_uri(it->second.view, url.c_str());
      return {};
    });
  }
  Done show(const std::string& label) override {
    return on_main([&]() -> Done {
      auto it = VIEWS.find(label);
      if (it == VIEWS.end()) return missing(label);
      gtk_window_deiconify(GTK_WINDOW(it->second.window));
      gtk_widget_show_all(it->second.window);
      return {};
    });
  }
  Done hide(const std::string& label) override {
    return on_main([&]() -> Done {
      auto it = VIEWS.find(label);
      if (it == VIEWS.end()) return missing(label);
      gtk_widget_hide(it->second.window);
      return {};
    });
  }
  Done focus(const std::string& label) override {
    return on_main([&]() -> Done {
      auto it = VIEWS.find(label);
      if (it == VIEWS.end()) return missing(label);
      gtk_window_present(GTK_WINDOW(it->second.window));
      return {};
    });
  }
  Done close(const std::string& label) override {
    return on_main([&]() -> Done {
      auto it = VIEWS.find(label);
      if (it == VIEWS.end()) return missing(label);
      gtk_window_close(GTK_WINDOW(it->second.window));
      return {};
    });
  }
  void eval(const std::string& label, const std::string& script) override {
    auto run = [label, script] {
      auto it = VIEWS.find(label);
      if (it == VIEWS.end()) return;
      webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    };
    if (on_main_thread()) run();
    else post_main(run);
  }
  std::expected<std::vector<tessel_window::Cookie>, std::string> cookies() override {
    if (on_main_thread()) return std::unexpected(std::string("cookies are read off the UI thread"));
    platform::runtime::may_block("reading the platform window's cookies");
    auto* read = new CookieRead;
    auto result = read->done.get_future();
    post_main([read] { webkit_cookie_manager_get_all_cookies(cookie_manager(), nullptr, cookies_read, read); });
    return result.get();
  }
  bool set_cookie(const tessel_window::Cookie& c) override {
    if (on_main_thread()) return false;
    platform::runtime::may_block("setting a platform window cookie");
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    post_main([c, done] {
      auto* cookie = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain ? c.domain->c_str() : "",
                                     c.path.value_or("/").c_str(), -1);
      soup_cookie_set_secure(cookie, c.secure);
      soup_cookie_set_http_only(cookie, c.http_only);
      auto* hold = new std::shared_ptr<std::promise<bool>>(done);
      webkit_cookie_manager_add_cookie(
          cookie_manager(), cookie, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::promise<bool>>> p(static_cast<std::shared_ptr<std::promise<bool>>*>(data));
            GError* err = nullptr;
            bool ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &err);
            g_clear_error(&err);
            (*p)->set_value(ok);
          },
          hold);
      soup_cookie_free(cookie);
    });
    return result.get();
  }
};

}  // namespace

void install_platform_window() {
  static GtkPlatformWebview webview;
  tessel_window::install(&webview);
}

}  // namespace gtk_shell
