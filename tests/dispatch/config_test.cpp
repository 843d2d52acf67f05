/*
 * Pins down the application's built-in configuration: the command permissions, the window and
 * identity, the icon's pixels, and who may call a command. The manifest yields the main
 * capability, and the permission check weighs a caller and a command name against that capability.
 * The origins it compares have the form that origin_of makes from a URL.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "dispatch/config.hpp"
#include "dispatch/dispatch.hpp"

namespace {

TEST(Config, ManifestHasAnAllowAndDenyPairPerCommand) {
  auto m = config::app_manifest();
  EXPECT_EQ(m.name, "__app-acl__");
  // 59 commands and open_contact_link, which opens an answer's mail and chat-room links.
  ASSERT_EQ(m.permissions.size(), 120u);
  // Permissions come in pairs, allow at an even index and deny right after it, with underscores
  // turned to hyphens: load_settings gives allow-load-settings.
  EXPECT_EQ(m.permissions[0].name, "allow-load-settings");
  EXPECT_EQ(m.permissions[1].name, "deny-load-settings");
  for (std::size_t i = 0; i < m.permissions.size(); i += 2) {
    EXPECT_EQ(m.permissions[i].command, m.permissions[i + 1].command);
    EXPECT_TRUE(dispatch::is_command_name(m.permissions[i].command));
    EXPECT_EQ(m.permissions[i].name, dispatch::allow_permission(m.permissions[i].command));
  }
  // One command for each pair: 120 / 2 = 60.
  EXPECT_EQ(config::main_capability(m).commands.size(), 60u);
}

TEST(Config, WindowAndIdentity) {
  auto ctx = config::make_context();
  EXPECT_EQ(ctx.identity.version, "0.3.24");
  EXPECT_EQ(ctx.identity.identifier, "ai.vantorel.pellora");
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.title, "Pellora");
  EXPECT_EQ(std::pair(ctx.window.width, ctx.window.height), std::pair(1100, 760));
  EXPECT_EQ(std::pair(ctx.window.min_width, ctx.window.min_height), std::pair(640, 480));
  EXPECT_EQ(ctx.link_schemes, std::vector<std::string>{"pellora"});
}

TEST(Config, DefaultWindowIconIsTheMarkAs32By32Rgba) {
  auto icon = config::make_context().icon;
  ASSERT_EQ(std::pair(icon.width, icon.height), std::pair(32, 32));
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows run from the top, four bytes a pixel: (4, 16) starts at byte (16 * 32 + 4) * 4 = 2064.
  auto pixel = [&](int x, int y) {
    auto* p = &icon.rgba[static_cast<std::size_t>(y * 32 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Opaque accent inside, clear in the corners, a smoothed edge between.
  EXPECT_EQ(pixel(16, 16), (std::vector<int>{0xff, 0x5a, 0x50, 255}));
  EXPECT_EQ(pixel(4, 16), (std::vector<int>{0xff, 0x5a, 0x50, 255}));
  for (auto [x, y] : {std::pair(0, 0), std::pair(31, 0), std::pair(0, 31), std::pair(31, 31)}) EXPECT_EQ(pixel(x, y)[3], 0);
  int edge = 0;
  // Starts at 3 to visit only the alpha bytes, and counts those neither clear nor opaque.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) edge += icon.rgba[i] > 0 && icon.rgba[i] < 255;
  EXPECT_GT(edge, 40);
  // Symmetric about both axes.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      EXPECT_EQ(pixel(x, y), pixel(31 - x, y));
      EXPECT_EQ(pixel(x, y), pixel(x, 31 - y));
    }
}

struct AclCase {
  config::Caller caller;
  const char* command;
  bool allowed;
};

// Each denied row differs from the first, allowed one in a single thing, so it shows that this
// thing alone is enough to deny. Names and origins must match exactly: a capital letter or an
// added port is refused.
TEST(Config, PermissionCheckBeforeTheDispatcher) {
  auto cap = config::main_capability(config::app_manifest());
  const std::string app = "pellora-app://localhost";
  const AclCase cases[] = {
      {{"main", true, app}, "launch_mark", true},
      {{"main", true, app}, "install_update", true},
      {{"main", true, app}, "no_such_command", false},
      {{"main", true, app}, "Launch_mark", false},
      {{"main", false, app}, "launch_mark", false},
      {{"tessel", true, app}, "launch_mark", false},
      {{"main", true, "pellora-page://localhost"}, "launch_mark", false},
      {{"main", true, "https://tessel.example"}, "launch_mark", false},
      {{"main", true, "pellora-app://localhost:1"}, "launch_mark", false},
      {{"main", true, "pellora-app://evil"}, "launch_mark", false},
      {{"main", true, ""}, "launch_mark", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(config::allowed(cap, c.caller, c.command), c.allowed) << c.caller.window << " " << c.caller.origin << " " << c.command;
}

// Path, query and fragment go, an explicit port stays. Text without a host gives "", an origin the
// permission check denies.
TEST(Config, OriginOfAUrl) {
  EXPECT_EQ(config::origin_of("pellora-app://localhost/"), "pellora-app://localhost");
  EXPECT_EQ(config::origin_of("pellora-app://localhost/assets/x.js?q#f"), "pellora-app://localhost");
  EXPECT_EQ(config::origin_of("http://127.0.0.1:1420/"), "http://127.0.0.1:1420");
  EXPECT_EQ(config::origin_of("about:blank"), "");
  EXPECT_EQ(config::origin_of("not a url"), "");
}

}  // namespace
