/*
 * Tests the lock file, the atomic write and edit_json, which lets a callback change a JSON file,
 * in temporary folders with real files, FIFOs and links to neither. The last test starts this same
 * binary twice as a helper, and the two processes compete for one file to show that no change is
 * lost. The helper is a static object whose constructor does its work before main, so it is part
 * of each run but returns at once unless its environment variable is set.
 */
#include "local_config/local_files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/files.hpp"
#include "support/support.hpp"

using local_files::Json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// POSIX leaves it to the program to declare this; the two-process test copies it to build its
// children's environment.
extern char** environ;

namespace {

// Re-executed as a helper: PELLORA_TEST_EDITOR=<file> makes this binary add 1
// to the file's "count" 200 times and exit before the tests start.
struct EditorHelper {
  // Runs during static initialization. In an ordinary run the variable is missing and the
  // constructor returns, so the tests start as usual.
  EditorHelper() {
    const char* file = std::getenv("PELLORA_TEST_EDITOR");
    if (!file) return;
    // Counted over the whole run, not per edit: up to 99 refusals because of a held lock are tried
    // again, while the 100th, or an error of another kind, ends the helper with status 1.
    int failures = 0;
    // i moves on only after a successful edit, so a helper that exits with 0 has added exactly
    // 200.
    for (int i = 0; i < 200;) {
      auto done = local_files::edit_json(file, [](Json& root) {
        // A missing count, as in the first edit of a new file, is taken as 0.
        auto n = root.find("count") ? root.find("count")->unsigned_int().value_or(0) : 0;
        root.set("count", Json(n + 1));
      });
      if (done) {
        ++i;
        // A pause of 200 to 999 microseconds with the lock free, in which the other process can
        // take it.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + std::rand() % 800));
      } else if (done.error().find("is being changed by another Pellora") != std::string::npos && ++failures < 100) {
        continue;  // the other editor held it for the whole wait: try again, as a person would
      } else {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        std::_Exit(1);
      }
    }
    // Leaves the process here. Returning would let main run the tests in the child, the one that
    // spawns children included.
    std::_Exit(0);
  }
} editor_helper;

// Sets the access and modification times by path, without opening the target, so it works on a
// FIFO and a folder too. A link would be stamped itself, not its target.
void set_mtime(const std::filesystem::path& p, std::int64_t unix_s) {
  struct timespec t[2] = {{unix_s, 0}, {unix_s, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// Signed, so the cases can add negative offsets to it.
std::int64_t now_s() { return static_cast<std::int64_t>(local_files::unix_now()); }

// Sorted because a directory iterator gives no fixed order. Lock and temporary files are listed
// too, so a comparison with the expected names also catches leftovers.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(LocalFiles, BesideAndTempNames) {
  // The suffix is added to the whole name, it does not replace the extension.
  EXPECT_EQ(local_files::beside("/a/settings.local.json", ".lock"), "/a/settings.local.json.lock");
  // A byte that is not UTF-8 is replaced by U+FFFD in the new name.
  EXPECT_EQ(local_files::beside("/a/b\xFF", ".lock"), "/a/b\xEF\xBF\xBD.lock");
  EXPECT_EQ(local_files::beside("/a/", ".lock"), "/a/.lock");
  auto a = platform::files::temp_name_for("/x/settings.local.json");
  auto b = platform::files::temp_name_for("/x/settings.local.json");
  EXPECT_NE(a, b);
  // The process id is part of the name, and the random-looking part after it makes two names from
  // one process differ.
  std::string prefix = "settings.local.json." + std::to_string(::getpid()) + ".";
  ASSERT_TRUE(a.starts_with(prefix)) << a;
  auto hex = a.substr(prefix.size());
  ASSERT_EQ(hex.size(), 12u) << a;
  EXPECT_EQ(hex.substr(8), ".tmp");
  // Eight lower-case hex digits, so the first character that is not one is the dot of .tmp at
  // index 8.
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), 8u);
}

TEST(LocalFiles, StaleRule) {
  TempDir t;
  auto lock = t / "f.lock";
  struct Case {
    std::string text;
    // Seconds added to the current time, so a negative value makes the file older.
    std::int64_t mtime_offset;
    bool stale;
  } cases[] = {
      {"{\"pid\": 1, \"at\": " + std::to_string(now_s() - 11) + "}\n", 0, true},
      {"{\"pid\": 1, \"at\": " + std::to_string(now_s() - 5) + "}\n", -100, false},  // `at` wins over the mtime
      {"{\"at\": " + std::to_string(now_s() + 5) + "}", 0, false},
      {"{\"at\": " + std::to_string(now_s() + 3600) + "}", 0, true},  // far in the future
      {"not json", -100, true},
      {"not json", -5, false},
      {"{\"at\": -5}", 0, false},            // no usable `at`: the fresh mtime counts
      {"{\"at\": 1.5}", -100, true},
      {"{\"at\": \"" + std::to_string(now_s()) + "\"}", -100, true},
      {"[]", 3600, true},                     // mtime far in the future
      // Integers past 2^63-1 are times too, far in the future, whatever the mtime says.
      {"{\"at\": 9223372036854775808}", 0, true},
      {"{\"at\": 18446744073709551615}", 0, true},
      {"{\"at\": 9223372036854775807}", 0, true},
  };
  for (const auto& c : cases) {
    write_file(lock, c.text);
    // Has to come after the write, which sets the mtime to the present.
    set_mtime(lock, now_s() + c.mtime_offset);
    EXPECT_EQ(local_files::stale(lock), c.stale) << c.text << " mtime " << c.mtime_offset;
  }
  std::filesystem::remove(lock);
  EXPECT_TRUE(local_files::stale(lock));  // vanished
  // A FIFO is judged by its metadata, never opened for reading.
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  // Just made, so its mtime is fresh.
  EXPECT_FALSE(local_files::stale(lock));
  set_mtime(lock, now_s() - 100);
  EXPECT_TRUE(local_files::stale(lock));
}

// A lock judged stale is removed only while it is still that file: its owner
// may have let it go and taken it again meanwhile.
TEST(LocalFiles, OnlyTheLockJudgedIsRemoved) {
  TempDir t;
  auto lock = t / "shared.json.lock";
  write_file(lock, "{\"pid\": 1, \"at\": 0}\n");
  // Taken before the file is replaced, as a process does that judges a lock and removes it a
  // moment later.
  auto judged = local_files::identity(lock);
  ASSERT_TRUE(judged.has_value());
  // Let go and taken afresh: often the same inode number.
  std::filesystem::remove(lock);
  // The same name and the same length as the first text, so neither can tell the two files apart.
  write_file(lock, "{\"pid\": 2, \"at\": 0}\n");
  EXPECT_FALSE(local_files::remove_if_same(lock, *judged));
  EXPECT_EQ(read_file(lock), "{\"pid\": 2, \"at\": 0}\n");
  auto fresh = local_files::identity(lock);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(local_files::remove_if_same(lock, *fresh));
  EXPECT_FALSE(std::filesystem::exists(lock));
  // A lock that has already gone counts as success, since the way is free.
  EXPECT_TRUE(local_files::remove_if_same(lock, *fresh));  // nothing left to remove
}

TEST(LocalFiles, LockTakesWaitsAndFrees) {
  TempDir t;
  auto file = t / "a.json";
  {
    // The returned value owns the lock: the file exists as long as held does and is gone after the
    // closing brace.
    auto held = local_files::lock(file);
    ASSERT_TRUE(held.has_value()) << held.error();
    auto text = read_file(t / "a.json.lock");
    auto j = Json::parse(text);
    ASSERT_TRUE(j && j->is_object()) << text;
    EXPECT_EQ(j->find("pid")->unsigned_int(), static_cast<std::uint64_t>(::getpid()));
    // The time is read from the file and put back into the expected text below, because the clock
    // may have moved on a second since the lock was taken.
    auto at = j->find("at") ? j->find("at")->unsigned_int() : std::nullopt;
    ASSERT_TRUE(at.has_value()) << text;
    EXPECT_LE(static_cast<std::int64_t>(*at), now_s());
    EXPECT_EQ(text, "{\"pid\": " + std::to_string(::getpid()) + ", \"at\": " + std::to_string(*at) + "}\n");
    // The lock is not reentrant: the same process is refused too, once the wait is over, and the
    // message names the file, not its lock.
    auto again = local_files::lock(file);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), file.string() + " is being changed by another Pellora: try again");
  }
  EXPECT_FALSE(std::filesystem::exists(t / "a.json.lock"));

  // At 11 seconds old this lock is stale, so it is taken over although nobody released it.
  write_file(t / "a.json.lock", "{\"pid\": 1, \"at\": " + std::to_string(now_s() - 11) + "}");
  auto taken = local_files::lock(file);
  EXPECT_TRUE(taken.has_value());

  // A stale lock that cannot be removed (a non-empty folder) fails after the
  // wait instead of spinning.
  std::filesystem::create_directories(t / "b.json.lock" / "x");
  // Stamped after x is created inside, since adding an entry renews the folder's mtime.
  set_mtime(t / "b.json.lock", now_s() - 100);
  auto stuck = local_files::lock(t / "b.json");
  EXPECT_FALSE(stuck.has_value());

  // lock does not make a missing parent folder; the error starts with the path of the lock file it
  // could not create.
  auto nowhere = local_files::lock(t / "missing" / "c.json");
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_TRUE(nowhere.error().starts_with((t / "missing" / "c.json.lock").string() + ": ")) << nowhere.error();
}

TEST(LocalFiles, WriteAtomic) {
  TempDir t;
  ASSERT_TRUE(local_files::write_atomic(t / "f.json", "one").has_value());
  ASSERT_TRUE(local_files::write_atomic(t / "f.json", "two").has_value());
  EXPECT_EQ(read_file(t / "f.json"), "two");
  // The temporary file has become f.json by renaming, so nothing else is left beside it.
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"f.json"});
  auto err = local_files::write_atomic(t / "no" / "f.json", "x");
  ASSERT_FALSE(err.has_value());
  // The message names the target, not the temporary file, and the missing folder is not created.
  EXPECT_TRUE(err.error().starts_with((t / "no" / "f.json").string() + ": ")) << err.error();
  EXPECT_FALSE(std::filesystem::exists(t / "no"));
  // A target that is a folder: the rename fails, the temporary file goes.
  std::filesystem::create_directories(t / "d" / "x");
  EXPECT_FALSE(local_files::write_atomic(t / "d", "x").has_value());
  EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"d", "f.json"}));
}

TEST(LocalFiles, EditJson) {
  TempDir t;
  auto file = t / "state" / "org-skills.json";
  // The callback's return value comes back through edit_json. Neither the folder nor the file
  // exists yet: both are made, and the new file starts with version 1.
  auto r = local_files::edit_json(file, [](Json&) { return 7; });
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(read_file(file), "{\n  \"version\": 1\n}\n");

  write_file(file, "{\"version\": 2}");
  ASSERT_TRUE(local_files::edit_json(file, [](Json&) {}).has_value());
  EXPECT_EQ(read_file(file), "{\"version\": 2}");  // unchanged: not rewritten

  // An empty object gets the version as a new file does, even though the callback changes nothing;
  // the object with version 2 above kept its bytes.
  write_file(file, "{}");
  ASSERT_TRUE(local_files::edit_json(file, [](Json&) {}).has_value());
  EXPECT_EQ(read_file(file), "{\n  \"version\": 1\n}\n");

  // A rewrite drops the byte order mark and the CR LF, keeps 1.0 as a floating number and leaves a
  // version of the wrong kind alone.
  write_file(file, "\xEF\xBB\xBF{\"a\": 1.0,\r\n\"version\": \"x\"}");
  ASSERT_TRUE(local_files::edit_json(file, [](Json& root) { root.set("b", Json::array()); }).has_value());
  EXPECT_EQ(read_file(file), "{\n  \"a\": 1.0,\n  \"version\": \"x\",\n  \"b\": []\n}\n");

  // A file of no bytes is treated as a missing one. One holding only blanks or a byte order mark
  // is refused below.
  write_file(file, "");
  ASSERT_TRUE(local_files::edit_json(file, [](Json&) {}).has_value());
  EXPECT_EQ(read_file(file), "{\n  \"version\": 1\n}\n");

  const std::string p = file.string();
  // Each of these is refused before the callback runs. The last one has 262,144 letters and 9
  // bytes around them, so it is over the size limit.
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {"[]", p + ", isn't a JSON object: fix or remove it first"},
      {"null", p + ", isn't a JSON object: fix or remove it first"},
      {"\"s\"", p + ", isn't a JSON object: fix or remove it first"},
      {"\xEF\xBB\xBF", p + ", isn't a JSON object: fix or remove it first"},
      {"  \n", p + ", isn't a JSON object: fix or remove it first"},
      {"{\"a\":", p + ", isn't a JSON object: fix or remove it first"},
      {"{\"a\": \"\xFF\"}", p + ": not_utf8"},
      {"{\"a\": \"" + std::string(262144, 'x') + "\"}", p + ": too_large"},
  };
  for (const auto& c : cases) {
    write_file(file, c.bytes);
    bool ran = false;
    auto got = local_files::edit_json(file, [&](Json&) { ran = true; });
    // Only the first 20 bytes go into the message, as one case is a quarter of a megabyte.
    ASSERT_FALSE(got.has_value()) << c.bytes.substr(0, 20);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_FALSE(ran);
    EXPECT_EQ(read_file(file), c.bytes);
    // The lock is released on the error path as well.
    EXPECT_FALSE(std::filesystem::exists(t / "state" / "org-skills.json.lock"));
  }

  // A FIFO in place of the file is refused without blocking.
  std::filesystem::remove(file);
  // An ordinary open for reading would wait here until some process opened the FIFO for writing.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto fifo = local_files::edit_json(file, [](Json&) {});
  ASSERT_FALSE(fifo.has_value());
  EXPECT_TRUE(fifo.error().starts_with(p + ": ")) << fifo.error();
}

TEST(LocalFiles, TwoProcessesLoseNothing) {
  TempDir t;
  auto file = t / "shared.json";
  // The path of the running binary as Linux gives it, so the children are this same program.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  envs.push_back("PELLORA_TEST_EDITOR=" + file.string());
  // Pointers into the strings of envs, so they are collected once that list is complete; growing
  // it later could move the strings.
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {self.data(), nullptr};
  pid_t pids[2];
  // Both are started before either is waited for, so that their edits overlap.
  for (auto& pid : pids) ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  for (auto pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto root = Json::parse(read_file(file));
  ASSERT_TRUE(root.has_value());
  // 200 from each process. Had one overwritten the other's addition, the sum would be lower.
  EXPECT_EQ(root->find("count")->unsigned_int(), 400u);
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"shared.json"});
}
