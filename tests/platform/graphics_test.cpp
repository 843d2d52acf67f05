/*
 * Checks how a render node is recognised in a device folder, and when WebKit is told to paint with
 * the CPU. Temporary folders take the place of the device folder, so the results do not depend on
 * the machine's graphics hardware.
 */
#include "platform/graphics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

TEST(Graphics, ARenderNodeIsFoundByName) {
  struct Case {
    std::vector<std::string> entries;
    bool found;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"card0"}, false},            // a display card alone renders nothing
      {{"by-path", "card0"}, false},
      {{"card0", "renderD128"}, true},
      {{"renderD129"}, true},
  };
  for (const auto& c : cases) {
    TempDir t;
    // A plain file will do, since the entry's name decides.
    for (const auto& e : c.entries) write_file(t / e, "\n");
    EXPECT_EQ(platform::graphics::has_render_node(t.path()), c.found) << c.entries.size();
  }
  TempDir none;
  EXPECT_FALSE(platform::graphics::has_render_node(none.path() / "missing"));
}

TEST(Graphics, PaintingWithTheCpuOnlyWithoutARenderNodeAndNeverOverAChoiceMade) {
  const char* name = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  TempDir gpu, soft;
  write_file(gpu / "renderD128", "\n");

  ::unsetenv(name);
  platform::graphics::choose_painting(gpu.path());
  EXPECT_EQ(std::getenv(name), nullptr);

  platform::graphics::choose_painting(soft.path());
  ASSERT_NE(std::getenv(name), nullptr);
  EXPECT_STREQ(std::getenv(name), "1");

  ::setenv(name, "0", 1);
  // A value already set wins: `0` stays, although this folder has no render node.
  platform::graphics::choose_painting(soft.path());
  EXPECT_STREQ(std::getenv(name), "0");
  ::unsetenv(name);
}

}  // namespace
