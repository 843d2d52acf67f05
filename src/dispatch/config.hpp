#pragma once
// The application configuration compiled into the program: identity, the main
// window, the page origin and schemes, the permission manifest of the 59
// commands and the main window's capability.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace config {

inline constexpr std::string_view PRODUCT_NAME = "Pellora";
inline constexpr std::string_view IDENTIFIER = "ai.vantorel.pellora";
inline constexpr std::string_view PACKAGE_NAME = "pellora";
inline constexpr std::string_view DESCRIPTION = "Chat with an AI agent that works in your project folder";

// The embedded UI is served on its own secure scheme; pages of chats on another.
inline constexpr std::string_view APP_SCHEME = "pellora-app";
inline constexpr std::string_view APP_ORIGIN = "pellora-app://localhost";
inline constexpr std::string_view APP_ENTRY = "pellora-app://localhost/";
inline constexpr std::string_view PAGE_SCHEME = "pellora-page";
inline constexpr std::string_view LINK_SCHEME = "pellora";

struct Identity {
  std::string product_name{PRODUCT_NAME};
  std::string identifier{IDENTIFIER};
  std::string version;
  std::string package_name{PACKAGE_NAME};
  std::string description{DESCRIPTION};
};

struct Window {
  std::string label = "main";
  std::string title{PRODUCT_NAME};
  std::string entry = "index.html";
  int width = 1100, height = 760;
  int min_width = 640, min_height = 480;
  bool resizable = true, decorated = true, visible = true, focused = true;
};

struct Permission {
  std::string name;     // "allow-launch-mark"
  std::string command;  // "launch_mark"
  bool allow;
};

struct Manifest {
  std::string name = "__app-acl__";
  std::vector<Permission> permissions;  // allow and deny for each command, in table order
};

// The one capability: which windows on which origins may call which commands.
struct Capability {
  std::set<std::string> windows;
  std::set<std::string> origins;  // local pages only
  std::set<std::string> commands;
};

// The default window icon: the program's mark, a disc of the accent colour,
// as raw RGBA pixels (not premultiplied), row by row.
inline constexpr int ICON_SIZE = 32;
struct Icon {
  int width = ICON_SIZE, height = ICON_SIZE;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};
Icon default_window_icon();

struct Context {
  Identity identity;
  Window window;
  Icon icon;
  std::vector<std::string> link_schemes;
  Manifest manifest;
  Capability capability;
};

Manifest app_manifest();
Capability main_capability(const Manifest& manifest);
// Builds the whole context; large, so start-up does it on a thread of its own.
Context make_context();

// Who is calling: the window's label, whether the call comes from its top
// frame, and the origin of that frame's page.
struct Caller {
  std::string window;
  bool top_frame = false;
  std::string origin;
};

// Whether the caller may use the bridge at all: the main window's top frame on a local origin.
bool caller_allowed(const Capability& cap, const Caller& caller);
// The permission check before the dispatcher.
bool allowed(const Capability& cap, const Caller& caller, std::string_view command);

// "scheme://host[:port]" of an absolute URL, or "" when it has none.
std::string origin_of(std::string_view url);

}  // namespace config
