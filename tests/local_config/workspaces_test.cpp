/*
 * Tests the list of recently opened folders at two levels. Some tests send named commands with a
 * temporary home and read an `answer` or `error` from the reply; others call the workspaces
 * functions directly on a vector or a config folder. Successive commands are linked by
 * workspaces.json, which a later one reads as an earlier one left it, so the order of calls within
 * a test matters.
 */
#include "local_config/workspaces.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/support.hpp"

using testing_support::call;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Holds the temporary folder under which a test's home and config lie. Commands run through the
// same Env see the same saved list.
struct Env {
  TempDir t;
  std::map<std::string, std::string> vars() const {
    return testing_support::home_env(t.path());
  }
  std::filesystem::path file() const { return t / "config/ai.vantorel.pellora/workspaces.json"; }
  // Creates the folder as well as naming it, because opening a path that does not exist is
  // refused. Calling it again for the same name does no harm.
  std::filesystem::path folder(const std::string& name) const {
    std::filesystem::create_directories(t / "home" / name);
    return t / "home" / name;
  }
  // Sends one command with this Env's variables and keeps the last value of the result, where the
  // tests look for `answer` or `error`.
  platform::Value run(const std::string& name, const platform::Value& args) const {
    auto r = call(name, args, vars());
    return r.last();
  }
};

}  // namespace

// The list holds twelve. With p0 to p12 opened in turn, p0 drops out, p12 comes first and p1 is
// last at index 11.
TEST(Workspaces, ThirteenOpensKeepTwelveNewestFirst) {
  Env e;
  std::vector<std::string> ids;
  for (int i = 0; i < 13; ++i) {
    auto r = e.run("workspaces_open", {{"path", e.folder("p" + std::to_string(i)).string()}});
    ASSERT_TRUE(r.contains("answer")) << r.dump();
    ids.push_back(r["answer"]["id"]);
    // A newly opened folder starts with `ask`; a stored record that lacks a mode is read as
    // `workspace` instead.
    EXPECT_EQ(r["answer"]["mode"], "ask");
    EXPECT_EQ(r["answer"]["check"], true);
  }
  auto list = e.run("workspaces_recent", platform::Value::object())["answer"];
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list[0]["label"], "p12");
  EXPECT_EQ(list[11]["label"], "p1");
  EXPECT_EQ(list[0]["id"], ids[12]);
  const std::string id = list[0]["id"];
  // The prefix `ws-` and 16 hex digits make 19 characters. The search below starts at index 3
  // because the prefix itself is not hexadecimal.
  EXPECT_EQ(id.size(), 19u);
  EXPECT_TRUE(id.starts_with("ws-"));
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  // The order of the keys is checked along with their names; sorted keys would put `check` before
  // `id`.
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "path", "opened_at", "check", "mode", "rules", "exists"}));
  auto text = read_file(e.file());
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"ws-"));
  EXPECT_TRUE(text.ends_with("]"));  // no final newline
  for (const auto& entry : std::filesystem::directory_iterator(e.file().parent_path()))
    EXPECT_EQ(entry.path().filename(), "workspaces.json");  // no temporary files left
}

TEST(Workspaces, ReopenThroughALinkKeepsTheRecord) {
  Env e;
  auto dir = e.folder("proj");
  auto first = e.run("workspaces_open", {{"path", dir.string()}})["answer"];
  // Give the record a mode, rules and check as an older program kept them.
  auto text = read_file(e.file());
  // The counts are the lengths of the texts searched for: 13, 11 and 13 characters. If the file's
  // layout changes, find gives npos and replace throws, so the edit cannot silently do nothing.
  text.replace(text.find("\"mode\": \"ask\""), 13, "\"mode\": \"workspace\"");
  text.replace(text.find("\"rules\": []"), 11, "\"rules\": [\"cmd.run: make\"]");
  text.replace(text.find("\"check\": true"), 13, "\"check\": false");
  write_file(e.file(), text);
  // Puts another folder on top, so that finding the first one at index 0 later proves that
  // reopening moved it there.
  e.run("workspaces_open", {{"path", e.folder("other").string()}});
  std::filesystem::create_symlink(dir, e.t / "link");
  // The path runs through a link and ends in `/.`, yet finds the old record: folders are matched
  // by their resolved path, which is also the path answered.
  auto again = e.run("workspaces_open", {{"path", (e.t / "link" / ".").string()}})["answer"];
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["path"], dir.string());
  EXPECT_EQ(again["mode"], "workspace");
  EXPECT_EQ(again["rules"], platform::Value::array({"cmd.run: make"}));
  EXPECT_EQ(again["check"], false);
  auto list = e.run("workspaces_recent", platform::Value::object())["answer"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], first["id"]);

  // Deleted since: still listed, marked missing.
  std::filesystem::remove(e.t / "link");
  std::filesystem::remove_all(dir);
  // Nothing was opened or saved since the deletion, so `exists` has to reflect the disk at the
  // time of listing.
  list = e.run("workspaces_recent", platform::Value::object())["answer"];
  EXPECT_EQ(list[0]["exists"], false);
  EXPECT_EQ(list[1]["exists"], true);

  // Forget: unknown ids change nothing, known ones go.
  EXPECT_TRUE(e.run("workspaces_forget", {{"id", "ws-0000000000000000"}})["answer"].is_null());
  EXPECT_EQ(e.run("workspaces_recent", platform::Value::object())["answer"].size(), 2u);
  e.run("workspaces_forget", {{"id", first["id"]}});
  EXPECT_EQ(e.run("workspaces_recent", platform::Value::object())["answer"].size(), 1u);
}

TEST(Workspaces, Refusals) {
  Env e;
  auto file = e.folder("x") / "f.txt";
  write_file(file, "x");
  // `home/./` shows that another spelling of the home folder is caught too, and `.pellora/skills`
  // that folders inside Pellora's own are refused along with it.
  struct Case {
    std::string path, error;
  } cases[] = {
      {(e.t / "nope").string(), (e.t / "nope").string() + ": No such file or directory"},
      {file.string(), file.string() + ": choose a folder"},
      {"/", "Choose a project's folder, not your whole disk or home folder."},
      {(e.t / "home").string(), "Choose a project's folder, not your whole disk or home folder."},
      {(e.t / "home/./").string(), "Choose a project's folder, not your whole disk or home folder."},
      {e.folder(".pellora").string(), "That is Pellora's own folder (your skills and settings): choose a project's folder."},
      {e.folder(".pellora/skills").string(), "That is Pellora's own folder (your skills and settings): choose a project's folder."},
  };
  for (const auto& c : cases) EXPECT_EQ(e.run("workspaces_open", {{"path", c.path}})["error"], c.error) << c.path;
  EXPECT_FALSE(std::filesystem::exists(e.file()));  // nothing saved on a refusal
  // Longer than the 200 characters a label keeps, but within the 255 bytes that common Linux file
  // systems allow for one name.
  std::string long_name(230, 'n');
  auto r = e.run("workspaces_open", {{"path", e.folder(long_name).string()}})["answer"];
  EXPECT_EQ(r["label"], std::string(200, 'n'));
  // Characters, not bytes: a two-byte first letter still leaves 200 of them.
  r = e.run("workspaces_open", {{"path", e.folder("\xC3\xA9" + long_name).string()}})["answer"];
  // One accented letter and 199 others are 200 characters but 201 bytes.
  EXPECT_EQ(r["label"], "\xC3\xA9" + std::string(199, 'n'));
}

TEST(Workspaces, ReadingOldAndBadFiles) {
  TempDir t;
  auto cfg = t.path();
  // These four keys are enough for a record. The unknown `extra` is ignored, and mode, check and
  // rules take their defaults.
  write_file(cfg / "workspaces.json", R"([{"id": "ws-1", "label": "a", "path": "/a", "opened_at": 5, "extra": 1}])");
  auto list = workspaces::load(cfg);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].mode, "workspace");
  EXPECT_TRUE(list[0].check);
  EXPECT_TRUE(list[0].rules.empty());
  // A single bad record empties the whole list: the second text has a good record before the
  // broken one, and neither is kept. A repeated key, a negative time, a rule that is not text and
  // a null check count as bad too.
  for (const char* bad : {R"([{"id": "ws-1", "label": "a", "path": "/a"}])",
                          R"([{"id": "ws-1", "label": "a", "path": "/a", "opened_at": 5}, {"id": 2}])",
                          R"([{"id": "ws-1", "id": "ws-2", "label": "a", "path": "/a", "opened_at": 5}])",
                          R"([{"id": "ws-1", "label": "a", "path": "/a", "opened_at": -5}])",
                          R"([{"id": "ws-1", "label": "a", "path": "/a", "opened_at": 5, "rules": [1]}])",
                          R"([{"id": "ws-1", "label": "a", "path": "/a", "opened_at": 5, "check": null}])", "{}", "[",
                          ""}) {
    write_file(cfg / "workspaces.json", bad);
    EXPECT_TRUE(workspaces::load(cfg).empty()) << bad;
  }
  // The next save of a bad file replaces it with what was opened.
  std::filesystem::create_directories(t / "p");
  // Starts from the last bad text of the loop, which loads as an empty list, so the saved file
  // ends up with just the folder opened next.
  std::vector<workspaces::Recent> fresh = workspaces::load(cfg);
  // The time of opening is passed in as 7, which lets the reloaded record be compared exactly.
  ASSERT_TRUE(workspaces::open(fresh, (t / "p").string(), std::nullopt, 7).has_value());
  ASSERT_TRUE(workspaces::save(cfg, fresh).has_value());
  ASSERT_EQ(workspaces::load(cfg).size(), 1u);
  EXPECT_EQ(workspaces::load(cfg)[0].opened_at, 7u);
}

TEST(Workspaces, SaveIsAtomic) {
  // A save that cannot finish leaves the old list whole.
  TempDir t;
  std::vector<workspaces::Recent> list(1);
  list[0].id = "ws-1";
  list[0].path = "/a";
  ASSERT_TRUE(workspaces::save(t.path(), list).has_value());
  auto before = read_file(t / "workspaces.json");
  // The list is replaced by a rename, never rewritten in place: a crash or a
  // full disk mid-write leaves the old file whole.
  struct stat st1 {}, st2 {};
  ::stat((t / "workspaces.json").c_str(), &st1);
  ASSERT_TRUE(workspaces::save(t.path(), list).has_value());
  ::stat((t / "workspaces.json").c_str(), &st2);
  // The old file still exists while its replacement is written, so the two cannot share an inode
  // number. Writing in place would have kept the number.
  EXPECT_NE(st1.st_ino, st2.st_ino);
  EXPECT_EQ(read_file(t / "workspaces.json"), before);
  // A folder without write permission admits no new file and no rename, so the save has to fail.
  std::filesystem::permissions(t.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  list[0].id = "ws-2";
  auto failed = workspaces::save(t.path(), list);
  // Restored before the checks, because the folder's contents cannot be removed without write
  // permission.
  std::filesystem::permissions(t.path(), std::filesystem::perms::owner_all);
  // Root is not bound by these permissions, so its save may well succeed.
  if (::geteuid() != 0) {
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(read_file(t / "workspaces.json"), before);
  }
  // The list is the single entry: the failed save leaves no temporary file behind either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), std::filesystem::directory_iterator()), 1);
}

TEST(Workspaces, ListEdits) {
  std::vector<workspaces::Recent> list(1);
  list[0].id = "ws-1";
  // Both spellings are trimmed and rewritten as `kind: pattern`, so the second call finds the rule
  // already there and adds no duplicate.
  EXPECT_EQ(*workspaces::allow(list, "ws-1", "cmd.run:make"), "cmd.run: make");
  EXPECT_EQ(*workspaces::allow(list, "ws-1", " cmd.run : make "), "cmd.run: make");
  EXPECT_EQ(list[0].rules, std::vector<std::string>{"cmd.run: make"});
  // Here rule and id are both wrong and the rule is reported: its form is checked before the id is
  // looked up. set_mode keeps the same order further down.
  EXPECT_EQ(workspaces::allow(list, "ws-9", "bad").error(), "a rule is `kind: pattern`, like `cmd.run: pnpm test*`");
  EXPECT_EQ(workspaces::allow(list, "ws-9", "cmd.run: x").error(), "that folder is no longer open in Pellora");
  EXPECT_TRUE(workspaces::disallow(list, "ws-1", "  cmd.run: make \n").has_value());
  EXPECT_TRUE(list[0].rules.empty());
  // Removing a rule that is not in the list succeeds and changes nothing.
  EXPECT_TRUE(workspaces::disallow(list, "ws-1", "nothing").has_value());
  EXPECT_EQ(workspaces::set_mode(list, "ws-9", "Ask").error(), "a Workspace keeps ask, accept_edits or workspace");
  EXPECT_EQ(workspaces::set_mode(list, "ws-9", "ask").error(), "that folder is no longer open in Pellora");
  EXPECT_TRUE(workspaces::set_mode(list, "ws-1", "accept_edits").has_value());
  EXPECT_EQ(list[0].mode, "accept_edits");
  EXPECT_TRUE(workspaces::set_check(list, "ws-1", false).has_value());
  EXPECT_FALSE(list[0].check);
  EXPECT_EQ(workspaces::set_check(list, "x", true).error(), "that folder is no longer open in Pellora");
}

TEST(Workspaces, Tree) {
  Env e;
  auto dir = e.folder("proj");
  write_file(dir / "b.txt", "hello");
  write_file(dir / "a/inner.txt", "x");
  std::filesystem::create_directories(dir / ".git");
  std::filesystem::create_symlink("/etc", dir / "c-link");
  auto id = e.run("workspaces_open", {{"path", dir.string()}})["answer"]["id"];
  // The listing is sorted, leaves out `.git`, gives a size for the file alone and names the link
  // as a link without following it.
  auto root = e.run("workspaces_tree", {{"id", id}, {"path", ""}});
  // Answered as the agent's fs.list answers: the folder itself is the empty path.
  EXPECT_EQ(root["answer"].dump(),
            R"({"entries":[{"path":"a","type":"dir"},{"path":"b.txt","size":5,"type":"file"},)"
            R"({"path":"c-link","type":"symlink"}],"path":"","truncated":false})");
  // Paths in the answer start from the opened folder, not from the one asked for.
  auto inner = e.run("workspaces_tree", {{"id", id}, {"path", "a"}});
  EXPECT_EQ(inner["answer"]["entries"][0]["path"], "a/inner.txt");
  EXPECT_EQ(e.run("workspaces_tree", {{"id", id}, {"path", "../x"}})["error"], "../x: outside the folder ('..' is not allowed)");
  // The link to /etc may be listed, but not entered.
  EXPECT_EQ(e.run("workspaces_tree", {{"id", id}, {"path", "c-link"}})["error"], "c-link: outside the folder (a link leads out of it)");
  EXPECT_EQ(e.run("workspaces_tree", {{"id", id}, {"path", "b.txt"}})["error"], "not a folder: b.txt");
  EXPECT_EQ(e.run("workspaces_tree", {{"id", "ws-nope"}, {"path", ""}})["error"], "that folder is no longer open in Pellora");
}
