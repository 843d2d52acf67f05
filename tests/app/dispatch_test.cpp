/*
 * Checks the list of command names and the permissions derived from it, then the lookup in the
 * table of commands. The dispatcher tests send single commands through the support harness and
 * compare its exit code and last output with the expected error or answer.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/dispatch.hpp"
#include "support/support.hpp"

using testing_support::call;

TEST(CommandTable, PermissionsComeInPairsForEveryCommand) {
  const auto& names = dispatch::command_names();
  EXPECT_EQ(names.size(), 59u);
  // A set drops repeats, so an equal size proves that the names are distinct.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 59u);
  auto perms = dispatch::permission_names();
  // One allow and one deny permission for each of the 59 names; underscores in a name become
  // hyphens.
  EXPECT_EQ(perms.size(), 118u);
  EXPECT_EQ(dispatch::allow_permission("workspace_nested_instructions"), "allow-workspace-nested-instructions");
  EXPECT_NE(std::find(perms.begin(), perms.end(), "deny-workspace-nested-instructions"), perms.end());
  for (const auto& n : dispatch::table().names()) EXPECT_TRUE(dispatch::is_command_name(n)) << n;
}

TEST(CommandTable, LookupIsExactAndNarrowedByLength) {
  const auto& t = dispatch::table();
  EXPECT_NE(t.find("launch_mark"), nullptr);
  // Wrong case, a trailing space, a prefix, nothing at all and an overlong name must each miss.
  for (const char* bad : {"Launch_mark", "launch_mark ", "launch_", "", "launch_mark_launch_mark_launch"})
    EXPECT_EQ(t.find(bad), nullptr) << bad;
}

struct ArgCase {
  const char* name;
  const char* args;
  const char* error;
};

TEST(Dispatcher, ArgumentErrorsThroughTheHarness) {
  // An empty array fails like an empty object, while a null step counts as a wrong type, not as a
  // missing key.
  const ArgCase cases[] = {
      {"launch_mark", "{}", "invalid args `step` for command `launch_mark`: command launch_mark missing required key step"},
      {"launch_mark", "[]", "invalid args `step` for command `launch_mark`: command launch_mark missing required key step"},
      {"launch_mark", R"({"step": 5})", "invalid args `step` for command `launch_mark`: invalid type: integer `5`, expected a string"},
      {"launch_mark", R"({"step": null})", "invalid args `step` for command `launch_mark`: invalid type: null, expected a string"},
      {"no_such_command", "{}", "Command no_such_command not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, platform::Value::parse(c.args));
    EXPECT_EQ(r.exit_code, 1) << c.args;
    EXPECT_EQ(r.last(), platform::Value({{"error", c.error}})) << c.args;
  }
}

TEST(Dispatcher, LaunchMarkAnswersNullEvenForARefusedStep) {
  testing_support::TempDir dir;
  // The second step is refused, yet the caller sees the same null answer and exit code 0. The
  // state folder is a temporary one.
  for (const char* step : {"script started", "bad;step"}) {
    auto r = call("launch_mark", {{"step", step}}, {{"XDG_STATE_HOME", dir.path().string()}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.last(), platform::Value({{"answer", nullptr}}));
  }
}
