// The save folder's and the folder switch's commands through the program and
// the stand-in Hub.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "gate/changes.hpp"

namespace fs = std::filesystem;
using hubtest::HubTest;
using platform::Value;
using test_hub::Reply;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// Runs the commands with the home folder inside the test's temporary folder, so the default save
// and projects folders are created there.
class SaveCommands : public HubTest {
 protected:
  std::size_t downloads(const std::string& path) {
    std::size_t n = 0;
    // The comparison adds 1 or 0. The path is compared without its query, so requests that differ
    // only in the query count together.
    for (const auto& r : hub_.requests()) n += r.path == path;
    return n;
  }
  fs::path saved() const { return dir_.path() / "Documents/Pellora"; }
};

}  // namespace

TEST_F(SaveCommands, AChatFileIsSavedOnceIntoItsChatsFolder) {
  sign_in();
  hub_.answer("GET", "/files/f1/content", Reply{200, "one", "text/markdown"});
  hub_.answer("GET", "/files/f2/content", Reply{200, "two", "text/markdown"});
  // Label and file name both need cleaning before they can be path parts: "Budget: Q3" becomes
  // "Budget Q3" and "../x:y.md" becomes "x y.md", which stays inside the chat's folder.
  auto args = Value{{"sessionId", "s1"}, {"label", "Budget: Q3"}, {"fileId", "f1"}, {"name", "../x:y.md"}};
  auto first = call("workspace_save", args);
  ASSERT_EQ(first.exit_code, 0) << first.last();
  EXPECT_EQ(first.last()["answer"], (saved() / "Budget Q3/x y.md").string());
  EXPECT_EQ(read_file(saved() / "Budget Q3/x y.md"), "one");
  EXPECT_EQ(call("workspace_save", args).last()["answer"], first.last()["answer"]);
  // The repeated save answered with the path of the first and did not download again.
  EXPECT_EQ(downloads("/files/f1/content"), 1u);

  // A second chat with the same label gets a folder of its own, marked " (2)". Its file can
  // therefore have the same name as the first chat's without replacing it.
  auto other = call("workspace_save", {{"sessionId", "s2"}, {"label", "Budget: Q3"}, {"fileId", "f2"}, {"name", "x y.md"}});
  EXPECT_EQ(other.last()["answer"], (saved() / "Budget Q3 (2)/x y.md").string());

  auto files = call("workspace_files", Value::object()).last()["answer"];
  ASSERT_EQ(files.size(), 2u) << files;
  // Compared as a set, so the test does not depend on the order of the listing.
  std::set<std::string> paths{files[0]["path"], files[1]["path"]};
  EXPECT_EQ(paths, (std::set<std::string>{"Budget Q3/x y.md", "Budget Q3 (2)/x y.md"}));

  // The index maps a file id to the absolute path of its copy, whereas workspace_files lists paths
  // relative to the save folder.
  auto index = Value::parse(read_file(config() / "workspace.json"));
  EXPECT_EQ(index["files"]["f1"], (saved() / "Budget Q3/x y.md").string());
  EXPECT_EQ(call("workspace_reveal", {{"fileId", "nope"}}).last(), Value({{"error", "not_saved"}}));
}

TEST_F(SaveCommands, ConfigureChangesOnlyWhatIsGiven) {
  auto info = call("workspace_info", Value::object()).last()["answer"];
  // These are the defaults. Asking for them does not create the save folder, hence exists is
  // false.
  EXPECT_EQ(info.dump(), Value({{"dir", saved().string()}, {"exists", false}, {"auto_save", true}, {"auto_attach", true}}).dump());
  EXPECT_EQ(call("workspace_configure", {{"dir", "rel/x"}}).last(), Value({{"error", "rel/x: choose a folder"}}));
  // A refused folder leaves no settings file behind.
  EXPECT_FALSE(fs::exists(config() / "workspace.json"));
  auto set = call("workspace_configure", {{"dir", dir_.path().string()}}).last()["answer"];
  EXPECT_EQ(set["dir"], dir_.path().string());
  EXPECT_EQ(set["exists"], true);
  auto off = call("workspace_configure", {{"autoSave", false}}).last()["answer"];
  // Only autoSave was given, so the folder chosen by the call before must still be there.
  EXPECT_EQ(off.dump(), Value({{"dir", dir_.path().string()}, {"exists", true}, {"auto_save", false}, {"auto_attach", true}}).dump());
}

TEST_F(SaveCommands, SwitchMovesAChatToANewOrAnOpenedFolder) {
  auto current = dir_.path() / "current";
  write_file(current / "app.py", "print()");
  auto opened = call("workspaces_open", {{"path", current.string()}}).last()["answer"];
  auto id = opened["id"].get<std::string>();
  // The chat already changed a file of this folder.
  auto journal = changes::Journal::of(config(), id, "s1");
  ASSERT_TRUE(journal) << journal.error();
  // The journal is told before and after the write, so it can note the file's content on both
  // sides of the change.
  ASSERT_TRUE(journal->before("app.py", current / "app.py"));
  write_file(current / "app.py", "print('changed')");
  ASSERT_TRUE(journal->after("app.py", current / "app.py"));
  auto changes = [&](const std::string& workspace) {
    return call("changes_list", {{"workspaceId", workspace}, {"sessionId", "s1"}}).last()["answer"];
  };
  auto changed = changes(id);
  ASSERT_EQ(changed.size(), 1u) << changed;

  // Without approved the switch is refused, but the command itself succeeds: the refusal sits in
  // the inner answer with ok false, and workspace is null.
  auto refused = call("workspace_switch", {{"workspaceId", id}, {"args", {{"mode", "new"}, {"name", "Shop"}}}});
  EXPECT_EQ(refused.last()["answer"].dump(),
            R"({"answer":{"error":{"kind":"refused","message":"moving the chat to another folder needs the user's yes"},"ok":false},"workspace":null})");
  // Taken after the refused attempt and before the real move; the end of the test checks that the
  // file has changed since.
  auto before = read_file(config() / "workspaces.json");

  auto moved = call("workspace_switch", {{"workspaceId", id},
                                         {"args", {{"approved", true}, {"mode", "new"}, {"name", "Shop"}, {"bring_files", true}}}});
  auto answer = moved.last()["answer"];
  ASSERT_EQ(answer["answer"]["ok"], true) << answer;
  auto value = answer["answer"]["value"];
  EXPECT_EQ(value["mode"], "new");
  EXPECT_EQ(value["created"], true);
  // The one file is app.py, and the copy has the changed content, not the one first written.
  EXPECT_EQ(value["copied"], 1);
  EXPECT_EQ(answer["workspace"]["id"], value["id"]);
  // The program reports the resolved path, so the expected one is resolved as well. The folder
  // must exist by now, as canonical fails on a missing path.
  EXPECT_EQ(answer["workspace"]["path"], fs::canonical(dir_.path() / "Pellora/Shop").string());
  EXPECT_EQ(read_file(dir_.path() / "Pellora/Shop/app.py"), "print('changed')");
  // The move takes nothing from the first folder's journal, and the new
  // folder starts with none of it.
  EXPECT_EQ(changes(id), changed);
  EXPECT_EQ(changes(value["id"]), Value::array());

  // Back into the first folder, found by its label.
  auto back = call("workspace_switch", {{"args", {{"approved", true}, {"mode", "open"}, {"name", "current"}}}}).last()["answer"];
  // No workspaceId was passed: the name alone led back to the folder, under its old id and not a
  // new one.
  EXPECT_EQ(back["workspace"]["id"], id);
  EXPECT_EQ(changes(id), changed);
  auto recent = call("workspaces_recent", Value::object()).last()["answer"];
  // The recent list starts with the folder used last.
  EXPECT_EQ(recent[0]["id"], id);
  EXPECT_NE(read_file(config() / "workspaces.json"), before);

  EXPECT_EQ(call("projects_dir_get", Value::object()).last()["answer"], (dir_.path() / "Pellora").string());
  EXPECT_EQ(call("projects_dir_set", {{"dir", "/"}}).last(),
            Value({{"error", "Choose a folder for your projects, not your whole disk or home folder."}}));
}

// The projects folder is taken as chosen (it need not exist yet); one that
// can't be written to refuses the first new project made in it.
TEST_F(SaveCommands, AnUnwritableProjectsFolderRefusesTheNewProject) {
  auto current = dir_.path() / "current";
  write_file(current / "app.py", "print()");
  auto id = call("workspaces_open", {{"path", current.string()}}).last()["answer"]["id"].get<std::string>();
  // A plain file where a folder is needed fails with "Not a directory" for any user, root
  // included; taking away write permission would not stop root.
  write_file(dir_.path() / "a-file", "not a folder");
  fs::create_directories(dir_.path() / "full/Shop");
  // One file inside is enough to make the existing Shop folder count as taken.
  write_file(dir_.path() / "full/Shop/x", "taken");
  struct Case {
    fs::path dir;
    std::string message;
  } cases[] = {
      {dir_.path() / "a-file/Projects",
       "the projects folder " + (dir_.path() / "a-file/Projects").string() + " can't be used: Not a directory"},
      {dir_.path() / "a-file", "the projects folder " + (dir_.path() / "a-file").string() + " can't be used: Not a directory"},
      {dir_.path() / "full",
       "the folder Shop already exists in the projects folder and isn't empty: choose another name, or open it"},
  };
  for (const auto& c : cases) {
    // Read before the projects folder is set, so the comparison at the end of the row covers both
    // commands: neither the setting nor the failed switch may touch the list of workspaces.
    auto before = read_file(config() / "workspaces.json");
    // Setting the folder succeeds in each row, even where its parent is a plain file. The error
    // comes only from the switch that tries to use it.
    EXPECT_EQ(call("projects_dir_set", {{"dir", c.dir.string()}}).last(), Value({{"answer", c.dir.string()}}));
    EXPECT_EQ(call("projects_dir_get", Value::object()).last()["answer"], c.dir.string());
    auto moved = call("workspace_switch", {{"workspaceId", id}, {"args", {{"approved", true}, {"mode", "new"}, {"name", "Shop"}}}})
                     .last()["answer"];
    EXPECT_EQ(moved["answer"]["ok"], false) << c.dir;
    EXPECT_EQ(moved["answer"]["error"]["message"], c.message) << c.dir;
    // A failed switch names no workspace, so the chat has nothing to move to.
    EXPECT_EQ(moved["workspace"], nullptr) << c.dir;
    EXPECT_EQ(read_file(config() / "workspaces.json"), before) << c.dir;
  }
}
