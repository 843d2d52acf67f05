#include "workspace/projects.hpp"

#include <gtest/gtest.h>

#include "platform/text.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using platform::Value;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

std::string message_of(const std::expected<projects::Prepared, client_calls::Outcome>& p) {
  return p ? "(prepared " + p->path.string() + ")" : p.error().message();
}

}  // namespace

TEST(Projects, NewFolderNames) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(80, 'a'), true}, {std::string(81, 'a'), false}, {"My app_2.0-beta", true},
      {"", false},                  {"a/b", false},                 {".hidden", false},
      {"-x", false},                {"a..b", false},                {" a", false},
      {"a ", false},                {"caf\xC3\xA9", false},         {"a\tb", false},
  };
  for (const auto& [name, ok] : cases) {
    auto checked = projects::check_name(name);
    EXPECT_EQ(checked.has_value(), ok) << name;
    if (!ok) {
      EXPECT_EQ(checked.error().message(),
                platform::text::quoted(name) +
                    ": a new folder's name is one plain name (letters, digits, spaces, '.', '-', '_'), never a path");
    }
  }
  EXPECT_EQ(platform::text::quoted("a/\"b\"\t"), R"("a/\"b\"\t")");
}

TEST(Projects, TheSettingIsAnAbsoluteFolderOtherThanRootOrHome) {
  TempDir d;
  auto home = d / "home";
  fs::create_directories(home);
  fs::create_symlink(home, d / "home-link");
  auto config = d / "config";
  EXPECT_EQ(projects::folder(config, home), home / "Pellora");
  EXPECT_EQ(projects::set_projects_dir(config, "rel/dir", home).error(), "rel/dir: choose a folder");
  EXPECT_EQ(projects::set_projects_dir(config, "~/x", home).error(), "~/x: choose a folder");
  for (auto bad : {std::string("/"), home.string(), (d / "home-link").string()})
    EXPECT_EQ(projects::set_projects_dir(config, bad, home).error(),
              "Choose a folder for your projects, not your whole disk or home folder.")
        << bad;
  EXPECT_FALSE(fs::exists(config / "projects.json"));
  ASSERT_TRUE(projects::set_projects_dir(config, (d / "not/yet").string(), home));
  EXPECT_EQ(read_file(config / "projects.json"), "{\n  \"projects_dir\": \"" + (d / "not/yet").string() + "\"\n}");
  EXPECT_EQ(projects::folder(config, home), d / "not/yet");
  for (auto text : {"{", R"({"projects_dir": null})", R"({"projects_dir": 3})", "[]"}) {
    write_file(config / "projects.json", text);
    EXPECT_EQ(projects::folder(config, home), home / "Pellora") << text;
  }
}

TEST(Projects, PrepareRefusesWithoutApprovalOrMode) {
  TempDir d;
  struct Case {
    Value args;
    std::string message;
  };
  const Case cases[] = {
      {{{"mode", "new"}, {"name", "x"}}, "moving the chat to another folder needs the user's yes"},
      {{{"approved", "true"}, {"mode", "new"}, {"name", "x"}}, "moving the chat to another folder needs the user's yes"},
      {{{"approved", 1}, {"mode", "new"}, {"name", "x"}}, "moving the chat to another folder needs the user's yes"},
      {{{"approved", true}, {"name", "x"}}, "mode is new or open"},
      {{{"approved", true}, {"mode", 3}, {"name", "x"}}, "mode is new or open"},
      {{{"approved", true}, {"mode", "new"}, {"name", "../x"}},
       "\"../x\": a new folder's name is one plain name (letters, digits, spaces, '.', '-', '_'), never a path"},
      {{{"approved", true}, {"mode", "open"}, {"name", "Nope"}},
       "no folder named \"Nope\" was opened in Pellora on this computer"},
  };
  for (const auto& c : cases) {
    auto p = projects::prepare(d / "config", d / "home", std::nullopt, c.args);
    ASSERT_FALSE(p) << c.args;
    EXPECT_EQ(p.error().message(), c.message) << c.args;
  }
}

TEST(Projects, PrepareNewMakesOrReusesAnEmptyFolderAndBringsFiles) {
  TempDir d;
  auto home = d / "home";
  auto config = d / "config";
  fs::create_directories(home);
  auto args = [](const std::string& name, bool bring = false) {
    return Value{{"approved", true}, {"mode", "new"}, {"name", name}, {"bring_files", bring}};
  };
  auto made = projects::prepare(config, home, std::nullopt, args("Shop"));
  ASSERT_TRUE(made) << message_of(made);
  EXPECT_EQ(made->path, fs::canonical(home / "Pellora") / "Shop");
  EXPECT_TRUE(made->created);
  EXPECT_TRUE(fs::is_directory(made->path));

  auto again = projects::prepare(config, home, std::nullopt, args("Shop"));
  ASSERT_TRUE(again) << message_of(again);
  EXPECT_FALSE(again->created);
  write_file(made->path / "a.txt", "a");
  EXPECT_EQ(message_of(projects::prepare(config, home, std::nullopt, args("Shop"))),
            "the folder Shop already exists in the projects folder and isn't empty: choose another name, or open it");
  write_file(home / "Pellora/file", "");
  EXPECT_EQ(message_of(projects::prepare(config, home, std::nullopt, args("file"))), "file in the projects folder is a file");
  fs::create_symlink(home, home / "Pellora/link");
  EXPECT_EQ(message_of(projects::prepare(config, home, std::nullopt, args("link"))), "link in the projects folder is a link");

  // The current folder's files come along, secrets and dependencies left out.
  auto current = d / "current";
  write_file(current / "src/main.py", "print()");
  write_file(current / "README.md", "# r");
  write_file(current / ".env", "KEY=1");
  write_file(current / "node_modules/x/index.js", "");
  auto brought = projects::prepare(config, home, current, args("Moved", true));
  ASSERT_TRUE(brought) << message_of(brought);
  EXPECT_EQ(brought->copied, 2u);
  EXPECT_GE(brought->left_out, 2u);
  EXPECT_EQ(read_file(brought->path / "src/main.py"), "print()");
  EXPECT_FALSE(fs::exists(brought->path / ".env"));

  ASSERT_TRUE(projects::save(config, home.string()));
  EXPECT_EQ(message_of(projects::prepare(config, home, std::nullopt, args("X"))),
            "the projects folder is the whole disk or the home folder: choose another in Settings");
}

TEST(Projects, PrepareOpenFindsARecentFolderByLabel) {
  TempDir d;
  auto config = d / "config";
  std::vector<workspaces::Recent> list;
  for (auto name : {"Shop", "shop", "Blog"}) {
    fs::create_directories(d / "p" / name);
  }
  ASSERT_TRUE(workspaces::open(list, (d / "p/Blog").string(), std::nullopt, 1));
  ASSERT_TRUE(workspaces::open(list, (d / "p/shop").string(), std::nullopt, 2));
  ASSERT_TRUE(workspaces::open(list, (d / "p/Shop").string(), std::nullopt, 3));
  ASSERT_TRUE(workspaces::save(config, list));
  auto open = [&](const std::string& name) {
    return projects::prepare(config, d / "home", std::nullopt, Value{{"approved", true}, {"mode", "open"}, {"name", name}});
  };
  EXPECT_EQ(open("shop")->path, fs::canonical(d / "p/shop"));
  EXPECT_EQ(open("BLOG")->path, fs::canonical(d / "p/Blog"));
  EXPECT_FALSE(open("BLOG")->created);
}

TEST(Projects, ValueAddsInstructionsOnlyWhenTheFolderHasThem) {
  TempDir d;
  workspaces::Recent r;
  r.id = "ws-0123456789abcdef";
  r.label = "Shop";
  r.path = d.path().string();
  auto v = projects::value("new", r, true, 2, 1);
  EXPECT_EQ(v.dump(), R"({"mode":"new","id":"ws-0123456789abcdef","label":"Shop","created":true,"copied":2,"left_out":1})");
  write_file(d / "AGENTS.md", "Be brief.");
  EXPECT_TRUE(projects::value("new", r, true, 2, 1).contains("instructions"));
}
