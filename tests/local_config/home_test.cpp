/*
 * Checks which source supplies the Pellora home folder and how the result is written as JSON. The
 * table passes the platform flag, variables and fallback folders as arguments, so the Windows
 * rules run on any system. The second test instead changes the variables of the real process and
 * puts HOME back at the end. The last one pins the JSON form of the loaded settings.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "local_config/home.hpp"
#include "support/support.hpp"

namespace {

using local_config::Home;

// `json` is the exact expected text, so a missing or unexpected warning fails too.
struct HomeCase {
  bool windows;
  std::map<std::string, std::string> env;
  std::optional<std::string> passwd, profile;
  const char* json;
};

TEST(PelloraHome, SourcesInOrderWithWarningsAndErrors) {
  // `PELLORA_HOME` is used as it is, while the other sources get `.pellora` appended. So
  // `/data/p/` gives `/data/p`, but HOME `/Users/x///` gives `/Users/x/.pellora`. A relative
  // `PELLORA_HOME` is passed over with a warning, an empty one without. The passwd folder is
  // ignored on Windows and the profile folder elsewhere.
  const HomeCase cases[] = {
      {false, {{"PELLORA_HOME", "/data/p/"}, {"HOME", "/Users/x"}}, "/pw", {}, R"({"home":"/data/p","from":"PELLORA_HOME"})"},
      {false, {{"PELLORA_HOME", "/"}}, {}, {}, R"({"home":"/","from":"PELLORA_HOME"})"},
      {false, {{"PELLORA_HOME", "///"}}, {}, {}, R"({"home":"/","from":"PELLORA_HOME"})"},
      {false, {{"PELLORA_HOME", "rel/p"}, {"HOME", "/Users/x"}}, {}, {},
       R"({"home":"/Users/x/.pellora","from":"HOME","warning":"pellora_home_not_absolute"})"},
      {false, {{"PELLORA_HOME", ""}, {"HOME", "/Users/x"}}, {}, {}, R"({"home":"/Users/x/.pellora","from":"HOME"})"},
      {false, {{"HOME", "rel"}}, "/Users/x", {}, R"({"home":"/Users/x/.pellora","from":"passwd"})"},
      {false, {{"HOME", ""}}, "/Users/x", {}, R"({"home":"/Users/x/.pellora","from":"passwd"})"},
      {false, {{"HOME", "/"}}, {}, {}, R"({"home":"/.pellora","from":"HOME"})"},
      {false, {{"HOME", "/Users/x///"}}, {}, {}, R"({"home":"/Users/x/.pellora","from":"HOME"})"},
      {false, {}, "", "/profile", R"({"error":"no_home"})"},
      {false, {{"PELLORA_HOME", "p"}}, {}, {}, R"({"warning":"pellora_home_not_absolute","error":"no_home"})"},
      {true, {{"PELLORA_HOME", "C:/x/"}}, {}, {}, R"({"home":"C:\\x","from":"PELLORA_HOME"})"},
      {true, {{"PELLORA_HOME", "C:\\"}}, {}, {}, R"({"home":"C:\\","from":"PELLORA_HOME"})"},
      {true, {{"PELLORA_HOME", "c://"}}, {}, {}, R"({"home":"c:\\","from":"PELLORA_HOME"})"},
      {true, {{"PELLORA_HOME", "/x"}, {"USERPROFILE", "\\\\share\\u"}}, {}, {},
       R"({"home":"\\\\share\\u\\.pellora","from":"USERPROFILE","warning":"pellora_home_not_absolute"})"},
      {true, {{"USERPROFILE", ""}, {"HOMEDRIVE", "C:"}, {"HOMEPATH", "\\Users\\x"}}, {}, {},
       R"({"home":"C:\\Users\\x\\.pellora","from":"HOMEDRIVE+HOMEPATH"})"},
      {true, {{"USERPROFILE", "rel"}, {"HOMEDRIVE", "C:"}}, {}, "D:/p/", R"({"home":"D:\\p\\.pellora","from":"profile_folder"})"},
      {true, {}, "/pw", {}, R"({"error":"no_home"})"},
  };
  for (const auto& c : cases) {
    // Keeps an unset variable (no value) apart from one set to an empty text.
    auto env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(local_config::pellora_home(c.windows, env, c.passwd, c.profile).to_json().dump(), c.json) << c.json;
  }
}

TEST(PelloraHome, HomeNowPassesOverAHomeThatIsNotUtf8) {
  testing_support::TempDir dir;
  // Copied into a string because the pointer from getenv may not survive the setenv below.
  std::string saved = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::unsetenv("PELLORA_HOME");
  ::setenv("HOME", "/tmp/\xff", 1);
  auto h = local_config::home_now();
  // The byte `ff` never occurs in UTF-8. Which source is used instead depends on the machine, so
  // only HOME is ruled out.
  EXPECT_NE(h.from, "HOME");
  ::setenv("HOME", dir.path().c_str(), 1);
  h = local_config::home_now();
  EXPECT_EQ(h.from, "HOME");
  EXPECT_EQ(h.home, (dir / ".pellora").string());
  ::setenv("HOME", saved.c_str(), 1);
}

TEST(LoadedSettings, MembersInFieldOrder) {
  EXPECT_EQ((local_config::LoadedSettings{"https://hub.test", false}).to_json().dump(),
            R"({"hub_url":"https://hub.test","has_token":false})");
}

}  // namespace
