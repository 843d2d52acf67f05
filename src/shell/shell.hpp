#pragma once
// The GTK/WebKit shell: one application, one main window with the embedded
// UI, the command bridge and the private schemes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dispatch/config.hpp"
#include "dispatch/dispatch.hpp"

namespace gtk_shell {

struct Shell {
  GtkApplication* app = nullptr;
  config::Context context;
  bool automation = false;
  WebKitWebContext* web_context = nullptr;
  GtkWidget* main_window = nullptr;
  WebKitWebView* main_view = nullptr;
  // Counts page loads of the main view, so a task of an earlier load never
  // reaches the page that replaced it.
  std::atomic<std::uint64_t> page_generation{0};
  std::vector<std::string> launch_links;
  bool set_up = false;
  bool holding = false;  // waiting for the automation driver to ask for the window
};

Shell& shell();

// The web context of the main window: its own data store, the app scheme, the
// page scheme, the security settings (and automation in test builds).
WebKitWebContext* create_main_web_context();
void register_schemes(WebKitWebContext* context);

// The main window and its view; `automation` makes a view WebDriver may drive.
WebKitWebView* create_main_window(bool automation);
void present_main();

// The bridge of the main view: user scripts and the native handler.
void install_bridge(WebKitUserContentManager* manager);
dispatch::Host& host();
// Runs `fn` on the main thread once the page scripts sent before it have
// left for the page (at once when none wait), so a call's answer never
// overtakes its channel's messages.
void after_page_scripts(std::function<void()> fn);

// The setup step once the main window exists: subscribe to later links, then
// hand over the launch links.
void setup();

// Gives the platform window its GTK/WebKit windows (once, at start-up).
void install_platform_window();

// Hands links to the connect-link handling (a batch with any non-URL is dropped).
void deliver_links(const std::vector<std::string>& links);

}  // namespace gtk_shell
