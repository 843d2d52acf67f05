// Start-up, the event loop and exit of the pellora executable.
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/assets.hpp"
#include "app/startup.hpp"
#include "platform/timeline.hpp"
#include "platform/fds.hpp"
#include "platform/graphics.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell.hpp"
#include "platform/runtime.hpp"
#include "procs/background.hpp"
#include "tessel/deep_link.hpp"

namespace gtk_shell {

Shell& shell() {
  static Shell s;
  return s;
}

void deliver_links(const std::vector<std::string>& links) {
  // Handled on the serial lane, in order with take_connect_link, so their
  // timeline writes stay off the UI thread. Each link is judged on its own.
  platform::runtime::post_serial([links] { deep_link::texts_opened(host(), links); });
}

namespace {

[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

void on_open(GApplication*, GFile** files, gint n, const gchar*, gpointer) {
  std::vector<std::string> links;
  for (gint i = 0; i < n; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) links.emplace_back(uri);
    g_free(uri);
  }
  deliver_links(links);
}

}  // namespace

// Runs once the main window exists: later links first, then the launch links.
void setup() {
  auto& s = shell();
  if (s.set_up) return;
  s.set_up = true;
  g_signal_connect(s.app, "open", G_CALLBACK(on_open), nullptr);
  if (!s.launch_links.empty()) deliver_links(s.launch_links);
  s.launch_links.clear();
}

namespace {

void on_activate(GApplication*, gpointer) {
  auto& s = shell();
  if (!s.web_context) s.web_context = create_main_web_context();
  if (s.main_window) {
    present_main();
    return;
  }
  if (s.automation) {
    // The driver asks for the window; keep the application alive until then.
    if (!s.holding) g_application_hold(G_APPLICATION(s.app));
    s.holding = true;
    return;
  }
  create_main_window(false);
  setup();
}

gboolean on_signal(gpointer) {
  g_application_quit(G_APPLICATION(shell().app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run(int argc, char** argv) {
  // 1. The timeline's clock first: every later step is measured from here.
  // launch.log itself is opened only once this is known to be the primary
  // instance (below): a second instance, started for each link the desktop
  // opens, must not truncate the running instance's log.
  timeline::start_clock();
  mark_main_thread();
  platform::fds::close_on_exec_all();
  platform::graphics::choose_painting();
  auto& s = shell();

  // The program takes no options: its arguments are links it was opened with.
  for (int i = 1; i < argc; ++i) s.launch_links.emplace_back(argv[i]);
#ifdef PELLORA_AUTOMATION
  // Started by the WebDriver service: the window is made when the driver asks.
  s.automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif

  // 2-10. The application with its facilities: one instance per session,
  // links handed over by the desktop (the open signal), the schemes and the
  // bridge on the main window's context when it is created.
  s.app = gtk_application_new(std::string(config::IDENTIFIER).c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(s.app, "activate", G_CALLBACK(on_activate), nullptr);
  install_platform_window();

  // 11. The configuration, manifests and asset table, on a thread of their own.
  auto context = startup::create_context([] {
    auto ctx = config::make_context();
    (void)assets::count();
    return ctx;
  });
  if (!context) fail_start(context.error());
  s.context = std::move(*context);

  // 12. Build: the display and the session's single instance.
  if (!gtk_init_check(nullptr, nullptr)) fail_start("error while running Pellora: cannot open the display");
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(s.app), nullptr, &err)) {
    std::string message = err ? err->message : "cannot register the application";
    g_clear_error(&err);
    fail_start("error while running Pellora: " + message);
  }
  if (g_application_get_is_remote(G_APPLICATION(s.app))) {
    // Another instance runs in this session: hand it the links, or bring it forward.
    if (s.launch_links.empty()) {
      g_application_activate(G_APPLICATION(s.app));
    } else {
      std::vector<GFile*> files;
      for (const auto& link : s.launch_links) files.push_back(g_file_new_for_uri(link.c_str()));
      g_application_open(G_APPLICATION(s.app), files.data(), static_cast<gint>(files.size()), "");
      for (auto* f : files) g_object_unref(f);
    }
    if (auto* bus = g_application_get_dbus_connection(G_APPLICATION(s.app))) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return 0;
  }

  timeline::start();
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);

  // 13. The event loop; its end stops every background process.
  // From here the main loop owns this thread: test builds check nothing blocks it.
  platform::runtime::mark_main_thread();
  int status = g_application_run(G_APPLICATION(s.app), 0, nullptr);
  background::stop_all();
  return status;
}

}  // namespace gtk_shell

int main(int argc, char** argv) { return gtk_shell::run(argc, argv); }
