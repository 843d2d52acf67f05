// Opening with the system: a recording default app and a recording file
// manager on the test session's bus stand in for the desktop, so nothing
// opens on the test machine.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/os_open.hpp"

namespace fs = std::filesystem;

namespace {

// A file that isn't there yet gives an empty string, because nothing is read from a stream that
// failed to open. opened() counts on that while the recorder has not written.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A desktop whose default app for web addresses, text files and folders is a
// script that appends its argument to a log. One per process: GIO reads the
// desktop's apps once.
class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pellora-open-XXXXXX";
    root = ::mkdtemp(tmpl);
    log = root / "opened.log";
    write(root / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + log.string() + "\n");
    // The desktop entry runs the script by its path, so it needs the execute bit, which a file
    // made by ofstream doesn't get.
    fs::permissions(root / "record.sh", fs::perms::owner_all);
    write(root / "data/applications/recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (root / "record.sh").string() +
              " %u\nMimeType=x-scheme-handler/https;text/plain;inode/directory;\n");
    // The names here must match the file name of the desktop entry above, and the three types must
    // match its MimeType line.
    write(root / "config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/https=recorder.desktop\ntext/plain=recorder.desktop\n"
          "inode/directory=recorder.desktop\n");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", ((root / "data").string() + ":/usr/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
  }
  static void TearDownTestSuite() { fs::remove_all(root); }
  // The folder and the log path are shared by the whole suite, so each test starts by removing the
  // log. Otherwise opened() would count lines left by an earlier test. Removing a missing log is
  // no error.
  void SetUp() override { fs::remove(log); }

  // What the recorder got, once it has written `lines` lines (it runs apart).
  std::string opened(int lines = 1) {
    // Up to 100 tries 50 ms apart, so about 5 s at most.
    for (int i = 0; i < 100; ++i) {
      auto text = slurp(log);
      // Counting newlines means that a line still being written isn't taken for a finished one.
      if (std::count(text.begin(), text.end(), '\n') >= lines) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After the time is up the caller gets whatever is there, so its expectation fails with the
    // real text instead of hanging.
    return slurp(log);
  }

  // Static because GoogleTest makes a new fixture object for each test, while SetUpTestSuite runs
  // once without one.
  static inline fs::path root, log;
};

// A file manager on the session bus that records ShowItems calls.
class FileManager {
 public:
  // Returns only after run() has registered the object and its name request has been answered, so
  // a test can call reveal straight away. The predicate also covers a thread that was ready before
  // the wait began.
  FileManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [&] { return ready_; });
  }
  // stop_ is set before the wakeup, so a loop woken from a blocking iteration sees it and ends.
  // context_ is already set, since the constructor waited for ready_. The join must come before
  // the members go, because run() uses them to its end.
  ~FileManager() {
    stop_ = true;
    g_main_context_wakeup(context_);
    thread_.join();
  }
  std::string shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  // GDBus takes a plain function pointer, so this is static and gets the object back through the
  // user data given at registration. It runs on thread_, in the context that run() iterates.
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                   GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FileManager*>(self);
    if (std::string(method) == "ShowItems") {
      const gchar** uris = nullptr;
      const gchar* startup = nullptr;
      // With this format the array is newly allocated but its strings still belong to params, so
      // only the array is freed, and only after the loop has copied them.
      g_variant_get(params, "(^a&s&s)", &uris, &startup);
      std::lock_guard lock(fm->mutex_);
      for (auto u = uris; u && *u; ++u) fm->shown_ += std::string(*u) + "\n";
      g_free(uris);
    }
    // The reply goes out after shown_ is updated, so a caller that waits for it finds the URI
    // already recorded. A null value stands for an empty result.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run() {
    context_ = g_main_context_new();
    // GDBus delivers method calls in the context that was the thread default at registration, so
    // this has to be pushed before the object is registered.
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // A connection of its own, not the process's shared one, so the name can be given up by
    // closing it without touching other users of the bus.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
    // Registered before the name is requested: a call that arrives as soon as the name is owned
    // already finds the object.
    guint id = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    {
      // Set under the mutex, so the change can't fall between the constructor's check of ready_
      // and its sleep, where the notification would be lost.
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    while (!stop_) g_main_context_iteration(context_, TRUE);
    g_dbus_connection_unregister_object(bus, id);
    g_dbus_node_info_unref(info);
    // Closing the connection makes the bus release the name. Once the destructor has joined, there
    // is no such file manager left to ask.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  // Atomic because the destructor writes it while the loop reads it without mutex_.
  std::atomic<bool> stop_ = false;
  std::string shown_;
};

}  // namespace

TEST_F(Desktop, AddressesAndFilesGoToTheirDefaultApp) {
  write(root / "notes.txt", "hello\n");
  ASSERT_TRUE(os_open::open_url("https://example.com/a?b=1"));
  EXPECT_EQ(opened(), "https://example.com/a?b=1\n");
  ASSERT_TRUE(os_open::open_path(root / "notes.txt"));
  // The log still holds the address from the first open, so this waits for a second line.
  auto text = opened(2);
  EXPECT_NE(text.find("notes.txt"), std::string::npos) << text;
}

TEST_F(Desktop, NoAppForTheKindIsSaid) {
  // The length is given because the text begins with a zero byte, at which a plain literal would
  // end as an empty string.
  write(root / "blob.zzqq", std::string("\x00\x01\x02\xff", 4));
  auto done = os_open::open_path(root / "blob.zzqq");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no app on this computer opens " + (root / "blob.zzqq").string());
  auto url = os_open::open_url("nosuchscheme-zz://x");
  ASSERT_FALSE(url);
  EXPECT_TRUE(url.error().starts_with("open: ")) << url.error();
}

TEST_F(Desktop, RevealAsksTheFileManagerElseOpensTheFolder) {
  write(root / "dir/report.md", "# r\n");
  {
    FileManager fm;
    ASSERT_TRUE(os_open::reveal(root / "dir/report.md"));
    EXPECT_EQ(fm.shown(), "file://" + (root / "dir/report.md").string() + "\n");
  }
  // No file manager on the bus: the parent folder opens with its default app.
  auto done = os_open::reveal(root / "dir/report.md");
  ASSERT_TRUE(done) << done.error();
  // The whole log is compared, and it covers both reveals: only the second one, made after fm is
  // gone, is expected to launch the recorder.
  EXPECT_EQ(opened(), (root / "dir").string() + "\n");
}
