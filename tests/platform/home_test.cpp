/*
 * Checks how the home, config and log folders follow from environment variables. The variables
 * come from a map wrapped as a lookup function, so the real environment plays no part.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/home.hpp"
#include "platform/dirs.hpp"

namespace {

using Env = std::map<std::string, std::string>;

// The map is copied into the returned function, so a temporary may be passed. A variable set to
// empty is distinct from an unset one.
home::Lookup lookup(const Env& env) {
  return [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
}

TEST(UserHome, FromTheEnvironment) {
  struct Case {
    bool windows;
    Env env;
    std::optional<std::string> want;
  };
  // An empty HOME gives no home. On Windows an empty USERPROFILE falls back to HOMEDRIVE joined
  // with HOMEPATH, and both are needed.
  const Case cases[] = {
      {false, {{"HOME", "/home/ann"}}, "/home/ann"},
      {false, {{"HOME", "rel/x"}}, "rel/x"},
      {false, {{"HOME", ""}, {"USERPROFILE", "/u"}}, std::nullopt},
      {false, {}, std::nullopt},
      {true, {{"USERPROFILE", "C:\\Users\\ann"}, {"HOME", "/h"}}, "C:\\Users\\ann"},
      {true, {{"USERPROFILE", ""}, {"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\ann"}}, "C:\\Users\\ann"},
      {true, {{"USERPROFILE", ""}, {"HOMEDRIVE", "C:"}}, std::nullopt},
      {true, {{"HOMEDRIVE", ""}, {"HOMEPATH", "\\x"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(home::home_from(c.windows, lookup(c.env)), c.want);
}

TEST(UserHome, LogFolderFollowsTheStateFolder) {
  using P = std::filesystem::path;
  EXPECT_EQ(platform::dirs::logs_dir(lookup({{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}})), P("/s/Pellora"));
  // A relative XDG_STATE_HOME is ignored in favour of HOME.
  EXPECT_EQ(platform::dirs::logs_dir(lookup({{"XDG_STATE_HOME", "rel"}, {"HOME", "/h"}})), P("/h/.local/state/Pellora"));
  EXPECT_EQ(platform::dirs::logs_dir(lookup({{"HOME", "/h"}})), P("/h/.local/state/Pellora"));
  EXPECT_EQ(platform::dirs::logs_dir(lookup({{"HOME", ""}})), std::nullopt);
  EXPECT_EQ(platform::dirs::logs_dir(lookup({})), std::nullopt);
  EXPECT_EQ(platform::dirs::config_dir(lookup({{"HOME", "/h"}})), P("/h/.config/ai.vantorel.pellora"));
  EXPECT_EQ(platform::dirs::config_dir(lookup({{"XDG_CONFIG_HOME", "/c"}})), P("/c/ai.vantorel.pellora"));
}

}  // namespace
