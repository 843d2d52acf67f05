// The agent's file writes on real folders, with and without the chat's
// change journal.
#include "gate/writes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <set>

#include "support/support.hpp"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
using V = platform::Value;

namespace {

// Success becomes the empty string, so in the tables below an empty `want` means the call must
// succeed.
std::string message(const client_calls::Outcome& o) { return o.ok() ? "" : o.message(); }

// The members are built in this order, and the later ones need the temporary folder to exist. The
// path is made canonical because the system's temporary folder may itself be reached through a
// link. `config` lies beside `root`, so the journal's files never show up among the files under
// test, and the rest of `t` serves as the outside world.
struct Folder {
  TempDir t;
  fs::path root = fs::canonical(t.path()) / "root";
  changes::Journal journal = *changes::Journal::of(fs::canonical(t.path()) / "config", "w1", "s1");
  Folder() { fs::create_directories(root); }
};

}  // namespace

// Every case goes through `writes::write` with the same content, so only the path decides the
// outcome. Messages about a parent name the part that stopped the walk, such as "file" for
// "file/x.txt", while the rules on the target name the whole path.
TEST(Writes, TargetRules) {
  Folder f;
  write_file(f.root / "file", "x");
  fs::create_directories(f.root / "inner");
  fs::create_directories(f.root / "sub/.git/objects");
  fs::create_directory_symlink(f.root / "inner", f.root / "to_inner");
  // This link stays below `root` but ends inside a .git folder, and it gets the same refusal as
  // the one that really leaves.
  fs::create_directory_symlink(f.root / "sub/.git/objects", f.root / "to_git");
  fs::create_directory_symlink(f.t.path(), f.root / "to_out");
  fs::create_symlink(f.root / "missing", f.root / "broken");
  fs::create_directories(f.root / ".pellora");
  // The guard has to look at where a path ends up: "cfg/settings.json" doesn't mention the
  // settings folder, yet lands in it.
  fs::create_directory_symlink(f.root / ".pellora", f.root / "cfg");
  // A dangling link onto a guarded file: a write through it would create it.
  fs::create_symlink(".pellora/settings.local.json", f.root / "plant");
  const std::string guard = ": the folder's Pellora settings are changed by the user, not by the agent (except in Fully free)";
  struct Case {
    std::string path, want;
  } cases[] = {
      {"", "the folder itself can't be written or deleted"},
      {"a/.env", "a/.env: a secret file is never changed by Pellora (change it yourself)"},
      {"file/x.txt", "file is a file, not a folder"},
      {"to_git/x", "to_git: outside the folder (a link leads out of it)"},
      {"to_out/x", "to_out: outside the folder (a link leads out of it)"},
      {"broken/x", "broken: a broken link"},
      {"plant", "plant" + guard},
      {"cfg/settings.json", "cfg/settings.json" + guard},
      {"new/deeper/x.txt", ""},
      {"to_inner/x.txt", ""},
  };
  for (const auto& c : cases) {
    auto got = writes::write(f.root, {{"path", c.path}, {"content", "hi\n"}}, &f.journal);
    EXPECT_EQ(message(got), c.want) << c.path;
  }
  // A linked parent that stays within the folder is followed, so the text arrives in `inner`.
  EXPECT_EQ(read_file(f.root / "inner/x.txt"), "hi\n");
  EXPECT_EQ(read_file(f.root / "new/deeper/x.txt"), "hi\n");
  // Checking the message isn't enough, as the file could have been created before the refusal.
  EXPECT_FALSE(fs::exists(f.root / ".pellora/settings.local.json"));
}

TEST(Writes, WriteValueKeepsModeAndIgnoresAPlantedTemporaryName) {
  Folder f;
  write_file(f.root / "run.sh", "old\n");
  // An unusual mode, so that a replacement created with default permissions would be noticed.
  fs::permissions(f.root / "run.sh", fs::perms(0751));
  // The old predictable temporary names, planted as links to a file outside.
  write_file(f.t / "bashrc", "mine\n");
  // If the writer opened one of these names, it would write through the link and overwrite
  // `bashrc` outside the folder; the check on its contents would show that.
  for (int pid : {::getpid(), 1})
    fs::create_symlink(f.t / "bashrc", f.root / (".run.sh.pellora-" + std::to_string(pid) + ".tmp"));
  auto got = writes::write(f.root, {{"path", "run.sh"}, {"content", "a\nb\n"}}, &f.journal);
  ASSERT_TRUE(got.ok()) << got.message();
  // "written" counts bytes and "lines" counts lines: "a\nb\n" gives 4 and 2. Below, "x" counts as
  // one line though no newline ends it.
  EXPECT_EQ(got.value().dump(), R"({"created":false,"lines":2,"path":"run.sh","written":4})");
  EXPECT_EQ(read_file(f.t / "bashrc"), "mine\n");
  EXPECT_EQ(read_file(f.root / "run.sh"), "a\nb\n");
  EXPECT_EQ(fs::status(f.root / "run.sh").permissions() & fs::perms::mask, fs::perms(0751));
  // The journal may be null; the write then goes ahead without one.
  auto made = writes::write(f.root, {{"path", "n.txt"}, {"content", "x"}}, nullptr);
  EXPECT_EQ(made.value().dump(), R"({"created":true,"lines":1,"path":"n.txt","written":1})");
  // A link as the last part of the path is refused, unlike a linked parent folder, and the message
  // sends the caller to the real file.
  fs::create_symlink("n.txt", f.root / "ln");
  EXPECT_EQ(message(writes::write(f.root, {{"path", "ln"}}, nullptr)), "ln is a link: write the file it points to instead");
  fs::create_directories(f.root / "d");
  EXPECT_EQ(message(writes::write(f.root, {{"path", "d"}}, nullptr)), "d is a folder");
}

TEST(Writes, EditCases) {
  Folder f;
  write_file(f.root / "t.txt", "one two one\n");
  std::string late(9000, 'a');
  // The NUL sits at byte 8500, past the part that is searched, so this file passes for text.
  late[8500] = '\0';
  write_file(f.root / "late.bin", late);
  // The length is given because the literal would otherwise end at the NUL.
  write_file(f.root / "nul.bin", std::string("a\0b", 3));
  // These two bytes can't occur in UTF-8, and with no NUL among them the file gets past the binary
  // check.
  write_file(f.root / "bad.txt", "\xff\xfe");
  struct Case {
    V args;
    std::string want;
  } cases[] = {
      {{{"path", "t.txt"}, {"old", "one"}, {"new", "1"}},
       "t.txt: the text to replace is there 2 times: give more of it around, so it is there once, or replace all"},
      {{{"path", "t.txt"}, {"old", "zzz"}}, "t.txt: the text to replace isn't in the file (read it again: it may have changed)"},
      {{{"path", "t.txt"}}, "an edit needs the text to replace (old)"},
      {{{"path", "none.txt"}, {"old", "a"}}, "no such file: none.txt (write it whole instead)"},
      {{{"path", "nul.bin"}, {"old", "a"}}, "nul.bin is a binary file"},
      {{{"path", "bad.txt"}, {"old", "a"}}, "bad.txt is not UTF-8 text: not edited"},
      {{{"path", "t.txt"}, {"old", "one"}, {"new", "1"}, {"replace_all", true}}, ""},
  };
  // The order of the cases matters: the refused edits must leave both "one"s in place, and the
  // last case replaces them.
  for (const auto& c : cases) EXPECT_EQ(message(writes::edit(f.root, c.args, &f.journal)), c.want) << c.args.dump();
  EXPECT_EQ(read_file(f.root / "t.txt"), "1 two 1\n");
  // Only the first 8000 bytes are sniffed for a NUL.
  auto once = writes::edit(f.root, {{"path", "late.bin"}, {"old", std::string(8400, 'a')}, {"new", "b"}}, nullptr);
  // The old text must be found exactly once. There are 8500 letters before the NUL and 499 after
  // it, so after one match of 8400 no room is left for a second.
  EXPECT_TRUE(once.ok()) << once.message();
}

// The cases run in order on one tree: `full` is first refused without `recursive` and deleted
// later. A refused deletion must leave no journal entry, which the count at the end confirms.
TEST(Writes, DeleteCases) {
  Folder f;
  fs::create_directories(f.root / "empty");
  write_file(f.root / "full/a", "1");
  write_file(f.root / "full/sub/b", "2");
  // The secret lies two levels down, so the search has to go through the whole tree before
  // anything is removed.
  write_file(f.root / "keys/inner/.env", "S=1");
  write_file(f.root / "repo/.git/HEAD", "x");
  // The files are empty, so it is their number and not their size that gets the folder refused.
  for (int i = 0; i < 2001; ++i) write_file(f.root / "many" / std::to_string(i), "");
  write_file(f.root / "target.txt", "t");
  fs::create_symlink("target.txt", f.root / "ln");
  struct Case {
    V args;
    std::string want;
  } cases[] = {
      {{{"path", "empty"}}, ""},
      {{{"path", "full"}}, "full is a folder with 2 files: delete it with all in it, or each file"},
      {{{"path", "keys"}, {"recursive", true}}, "keys/inner holds a secret file (keys/inner/.env): delete that one yourself first"},
      {{{"path", "repo"}, {"recursive", true}}, "repo holds a git repository (repo/.git): not deleted whole"},
      {{{"path", "many"}, {"recursive", true}}, "many is too large to delete with copies kept for undo (2001 files)"},
      {{{"path", "nothing"}}, "no such file or folder: nothing"},
      {{{"path", "full"}, {"recursive", true}}, ""},
      {{{"path", "ln"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(message(writes::remove(f.root, c.args, &f.journal)), c.want) << c.args.dump();
  EXPECT_FALSE(fs::exists(f.root / "full"));
  // Deleting a link removes the link alone.
  EXPECT_TRUE(fs::exists(f.root / "target.txt"));
  // `symlink_status` looks at the link itself, where a plain `exists` would follow it to the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.root / "ln")));
  auto entries = f.journal.load();
  // Two files from `full` and the link make three. The empty folder leaves no entry.
  ASSERT_EQ(entries.size(), 3u);
  // The two files of one folder may be recorded in either order, so they are compared as a set.
  std::set<std::string> folder_files = {entries[0].path, entries[1].path};
  EXPECT_EQ(folder_files, (std::set<std::string>{"full/a", "full/sub/b"}));
  EXPECT_EQ(entries[2].path, "ln");
  EXPECT_TRUE(entries[2].link);
}

TEST(Writes, SaveNeverReplacesAndMoveNewRefuses) {
  Folder f;
  write_file(f.root / "there.txt", "x");
  EXPECT_EQ(message(writes::save(f.root, "there.txt", "y", &f.journal)), "there.txt exists: pick another path");
  auto ok = writes::save(f.root, "dl/new.bin", "abc", &f.journal);
  // Missing parent folders are created, and the size is reported as "bytes", not "written" as for
  // a write.
  EXPECT_EQ(ok.value().dump(), R"({"bytes":3,"created":true,"path":"dl/new.bin"})");
  std::size_t leftovers = 0;
  // Counts whatever else is in the folder, such as a temporary file that wasn't renamed or
  // removed.
  for (auto& e : fs::directory_iterator(f.root / "dl")) leftovers += e.path().filename() != "new.bin";
  EXPECT_EQ(leftovers, 0u);
  write_file(f.root / "tmp", "t");
  // The target exists before the move, as if it had turned up during a download. The move must
  // fail and leave its contents alone.
  auto moved = writes::move_new(f.root / "tmp", f.root / "there.txt", "there.txt");
  EXPECT_EQ(moved.error().message(), "there.txt appeared while it downloaded: pick another path");
  EXPECT_EQ(read_file(f.root / "there.txt"), "x");
}

TEST(Writes, EnvSetCases) {
  Folder f;
  // The same key appears twice in forms that are easy to miss: once behind `export`, once with
  // blanks around the equals sign.
  write_file(f.root / ".env", "# keep\nexport VANTOR_URL=http://old\nOTHER=1\nVANTOR_URL = http://older\n");
  struct Case {
    V values;
    std::string want;
  } cases[] = {
      {{{"VANTOR_URL", "ftp://x"}}, "not a value for VANTOR_URL in .env"},
      {{{"A", "1"}, {"B", "2"}, {"C", "3"}}, "env.set takes VANTOR_URL and VANTOR_TOKEN"},
      {{{"PATH", "x"}}, "env.set writes only VANTOR_URL and VANTOR_TOKEN, not PATH"},
      {{{"VANTOR_TOKEN", "a b"}}, "not a value for VANTOR_TOKEN in .env"},
      {{{"VANTOR_URL", "https://new"}}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message(writes::env_set(f.root, {{"values", c.values}})), c.want) << c.values.dump();
  // The first line with the key is rewritten in place without `export`, the later duplicate is
  // dropped, and the comment and other keys stay. The refused cases before it changed nothing.
  EXPECT_EQ(read_file(f.root / ".env"), "# keep\nVANTOR_URL=https://new\nOTHER=1\n");
  // The file holds a token, so only its owner may read or write it afterwards.
  EXPECT_EQ(fs::status(f.root / ".env").permissions() & fs::perms::mask, fs::perms(0600));
  auto both = writes::env_set(f.root, {{"values", {{"VANTOR_TOKEN", "t"}, {"VANTOR_URL", "http://u"}}}});
  EXPECT_EQ(both.value().dump(), R"({"keys":["VANTOR_TOKEN","VANTOR_URL"],"path":".env"})");
  // A key that wasn't in the file goes at the end, though it came first in the call.
  EXPECT_EQ(read_file(f.root / ".env"), "# keep\nVANTOR_URL=http://u\nOTHER=1\nVANTOR_TOKEN=t\n");
}

// A change whose record after the write can't be saved is reported: it would
// be missing from the list and from undo. A first record that can't be saved
// stops the change: the file stays as it was.
TEST(Writes, AJournalThatCantRecordTheChangeFailsIt) {
  // SIGXFSZ is ignored because its default action would end the test program. Ignored, a write
  // beyond the size limit simply fails with an error that the journal can report.
  Folder f;
  ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_TRUE(writes::write(f.root, {{"path", "aa"}, {"content", "x"}}, &f.journal).ok());
  // The size of a log with one record serves as the measure for both limits below.
  const auto full = fs::file_size(f.journal.folder() / "log.json");
  auto other = *changes::Journal::of(f.t / "config", "w1", "s2");
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered. The hard one stays, so the old value can be restored without
  // privileges.
  rlimit small = old;
  small.rlim_cur = full - 1;  // no log of one record fits
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The limit holds for every file the process writes, but these six bytes are well below it.
  write_file(f.root / "bb", "before");
  auto first = writes::write(f.root, {{"path", "bb"}, {"content", "x"}}, &other);
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit is restored before any assertion, because a failed ASSERT leaves the test at once
  // and would keep it in force for later tests.
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.message().starts_with("bb: couldn't keep it for undo, so it wasn't changed: ")) << first.message();
  EXPECT_EQ(read_file(f.root / "bb"), "before");

  // The path has its record already; the record after this write (ten bytes,
  // a longer fingerprint) does not fit.
  small.rlim_cur = full;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The ten bytes of content fit under the limit, so the file itself is written and only the log
  // fails. That is why the message says "changed" here, while the one for `bb` says it wasn't.
  auto got = writes::write(f.root, {{"path", "aa"}, {"content", "xxxxxxxxxx"}}, &f.journal);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.message().starts_with("aa: changed, but the change couldn't be recorded for undo: ")) << got.message();
}
