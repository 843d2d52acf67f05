// The change journal on real files: kept copies, list, diff and undo.
#include "gate/changes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "gate/writes.hpp"
#include "support/support.hpp"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
using V = platform::Value;

namespace {

struct Folder {
  TempDir t;
  fs::path root = fs::canonical(t.path()) / "root";
  changes::Journal journal = *changes::Journal::of(fs::canonical(t.path()) / "config", "w1", "s1");
  Folder() { fs::create_directories(root); }
  void write(const std::string& path, const std::string& content) {
    auto o = writes::write(root, {{"path", path}, {"content", content}}, &journal);
    ASSERT_TRUE(o.ok()) << o.message();
  }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "|";
  return out;
}

}  // namespace

TEST(Changes, IdsPrintsAndLineDiffs) {
  EXPECT_TRUE(changes::safe_id("a-b_c.1"));
  for (const std::string& bad : std::vector<std::string>{"", ".hidden", std::string(101, 'a'), "a/b", "é"}) EXPECT_FALSE(changes::safe_id(bad)) << bad;
  EXPECT_EQ(changes::Journal::of("/c", ".x", "s").error(), "not an id: .x");
  TempDir t;
  write_file(t / "f", "");
  EXPECT_EQ(changes::print(t / "f"), "cbf29ce484222325-0");
  write_file(t / "g", "a");
  EXPECT_EQ(changes::print(t / "g"), "af63dc4c8601ec8c-1");
  EXPECT_EQ(changes::print(t / "none"), std::nullopt);
  EXPECT_EQ(changes::print(t.path()), std::nullopt);
  struct Case {
    std::string old_text, new_text, want;
  } cases[] = {
      {"a\nb\nc\n", "a\nc\n", " a|-b| c|"},
      {"a\n", "b\n", "-a|+b|"},
      {"", "x\r\ny", "+x|+y|"},
      {"a\nb\n", "a\nb\n", " a| b|"},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(changes::line_diff(c.old_text, c.new_text, 2000).lines), c.want);
  std::string big;
  for (int i = 0; i < 2001; ++i) big += "l\n";
  auto cut = changes::line_diff(big, "n\n", 2000);
  EXPECT_TRUE(cut.truncated);
  ASSERT_EQ(cut.lines.size(), 2001u);
  EXPECT_EQ(cut.lines[1999], "-l");
  EXPECT_EQ(cut.lines[2000], "+n");
}

TEST(Changes, OneCopyPerPathAndWhatTheListSkips) {
  Folder f;
  write_file(f.root / "a.txt", "first\n");
  f.write("a.txt", "second\n");
  f.write("a.txt", "third\n");
  auto entries = f.journal.load();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(read_file(f.journal.folder() / *entries[0].before), "first\n");
  EXPECT_EQ(entries[0].after, changes::print(f.root / "a.txt"));
  // Back to its first bytes, and created then deleted: neither is listed.
  write_file(f.root / "b.txt", "b\n");
  f.write("b.txt", "x\n");
  f.write("b.txt", "b\n");
  f.write("c.txt", "c\n");
  ASSERT_TRUE(writes::remove(f.root, {{"path", "c.txt"}}, &f.journal).ok());
  auto listed = f.journal.list(f.root);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["path"], "a.txt");
  EXPECT_EQ(listed[0]["change"], "modified");
  EXPECT_EQ(listed[0]["changed_since"], false);
  auto d = std::get<V>(f.journal.diff(f.root, "a.txt"));
  EXPECT_EQ(d["lines"].dump(), R"(["-first","+third"])");
  EXPECT_TRUE(std::holds_alternative<changes::NotFound>(f.journal.diff(f.root, "zzz")));
  write_file(f.root / "a.txt", "by hand\n");
  EXPECT_EQ(f.journal.list(f.root)[0]["changed_since"], true);
  EXPECT_TRUE(std::holds_alternative<changes::ChangedSince>(f.journal.undo(f.root, "a.txt", false)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.journal.undo(f.root, "a.txt", true)));
  EXPECT_EQ(read_file(f.root / "a.txt"), "first\n");
}

// Each change waits for one save of the log: the state a write or an edit
// is about to give the file goes into the record of its prior state, and the
// record after the change is saved only when it differs. What is recorded is
// still the file as it came out.
TEST(Changes, AChangeSavesTheLogOnce) {
  Folder f;
  write_file(f.root / "old.txt", "old\n");
  write_file(f.root / "edited.txt", "one two\n");
  write_file(f.root / "gone.txt", "gone\n");
  fs::create_directories(f.journal.folder());
  auto op = [&](const char* tool, V args) {
    return [&f, tool, args] {
      auto o = std::string(tool) == "edit" ? writes::edit(f.root, args, &f.journal)
               : std::string(tool) == "delete" ? writes::remove(f.root, args, &f.journal)
                                               : writes::write(f.root, args, &f.journal);
      ASSERT_TRUE(o.ok()) << o.message();
    };
  };
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"a file written over", op("write", {{"path", "old.txt"}, {"content", "new\n"}})},
      {"a file made", op("write", {{"path", "made/new.txt"}, {"content", "made\n"}})},
      {"a file edited", op("edit", {{"path", "edited.txt"}, {"old", "two"}, {"new", "three"}})},
      {"a file deleted", op("delete", {{"path", "gone.txt"}})},
      {"a file written again", op("write", {{"path", "old.txt"}, {"content", "newer\n"}})},
  };
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // A save writes a new log beside the old one (each under a name of its
  // own: events of one name that follow each other are merged).
  ASSERT_GE(::inotify_add_watch(watch, f.journal.folder().c_str(), IN_CREATE), 0);
  auto saves = [&] {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = ::read(watch, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < got;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        if (ev->len && std::string_view(ev->name).starts_with(".log.json.")) ++n;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    return n;
  };
  for (const auto& [what, change] : changes) {
    const auto second = changes::now();
    change();
    const int n = saves();
    // A record made in the next second is saved again, as it should be.
    if (changes::now() == second) {
      EXPECT_EQ(n, 1) << what;
    }
  }
  ::close(watch);
  auto entries = f.journal.load();
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& e : entries) EXPECT_EQ(e.after, changes::print(f.root / e.path)) << e.path;
  EXPECT_EQ(read_file(f.journal.folder() / *entries[0].before), "old\n");
}

// Files that appear where nothing was (an extraction) are recorded in one go;
// a path the chat deleted earlier keeps the copy from before that.
TEST(Changes, CreatedFilesAreUndoneAndAnEarlierPriorStateIsKept) {
  Folder f;
  write_file(f.root / "old.txt", "the user's\n");
  ASSERT_TRUE(writes::remove(f.root, {{"path", "old.txt"}}, &f.journal).ok());
  write_file(f.root / "old.txt", "extracted\n");
  write_file(f.root / "d/new.txt", "new\n");
  ASSERT_TRUE(f.journal.created({{"old.txt", f.root / "old.txt"}, {"d/new.txt", f.root / "d/new.txt"}}));
  auto listed = f.journal.list(f.root);
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[0]["path"], "old.txt");
  EXPECT_EQ(listed[0]["change"], "modified");
  EXPECT_EQ(listed[1]["path"], "d/new.txt");
  EXPECT_EQ(listed[1]["change"], "created");
  EXPECT_EQ(listed[1]["changed_since"], false);
  auto undone = f.journal.undo_all(f.root, false);
  EXPECT_EQ(undone["left"], V::array()) << undone;
  EXPECT_EQ(read_file(f.root / "old.txt"), "the user's\n");
  EXPECT_FALSE(fs::exists(f.root / "d/new.txt"));
  // Nothing to record writes nothing.
  Folder empty;
  EXPECT_TRUE(empty.journal.created({}));
  EXPECT_FALSE(fs::exists(empty.journal.folder()));
}

TEST(Changes, UndoRestoresLinksFoldersAndNeverReusesACopy) {
  Folder f;
  fs::create_symlink("somewhere", f.root / "ln");
  ASSERT_TRUE(writes::remove(f.root, {{"path", "ln"}}, &f.journal).ok());
  f.write("ln", "now a file\n");
  write_file(f.root / "one", "1");
  write_file(f.root / "two", "2");
  f.write("one", "x");
  f.write("two", "y");
  // Undo of "ln" removes its entry; a new change must not take pre-2 or pre-3.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.journal.undo(f.root, "ln", false)));
  EXPECT_EQ(fs::read_symlink(f.root / "ln"), "somewhere");
  write_file(f.root / "three", "3");
  f.write("three", "z");
  auto entries = f.journal.load();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].before, "pre-4");
  EXPECT_EQ(read_file(f.journal.folder() / "pre-2"), "1");
  // A created file replaced by a folder.
  f.write("made", "m");
  fs::remove(f.root / "made");
  fs::create_directories(f.root / "made");
  EXPECT_EQ(std::get<std::string>(f.journal.undo(f.root, "made", true)), "made is a folder now");
  auto all = f.journal.undo_all(f.root, false);
  EXPECT_EQ(all.dump(),
            R"({"left":[{"changed_since":true,"error":"changed since the agent's change: undoing it would lose that","path":"made"}],)"
            R"("undo":["three","two","one"]})");
  EXPECT_EQ(read_file(f.root / "one"), "1");
  EXPECT_EQ(read_file(f.root / "three"), "3");
}

// The kept copy is what undo puts back: it must be the file whole, or the
// change must not happen. A file-size limit is a real disk that fills up
// halfway through the copy.
TEST(Changes, AKeptCopyIsTheWholeFileOrTheChangeIsNotMade) {
  std::string bytes;
  for (int i = 0; i < 200001; ++i) bytes += static_cast<char>(i * 7 % 256);
  Folder f;
  write_file(f.root / "big.bin", bytes);
  fs::permissions(f.root / "big.bin", fs::perms(0640));
  // A file with a second name has its bytes copied (a second name in the
  // journal could be changed through the other one).
  fs::create_hard_link(f.root / "big.bin", f.t.path() / "second-name");
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 65536;  // a third of the copy fits
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto got = writes::write(f.root, {{"path", "big.bin"}, {"content", "x"}}, &f.journal);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "big.bin: couldn't keep it for undo, so it wasn't changed: File too large");
  EXPECT_EQ(read_file(f.root / "big.bin"), bytes);
  EXPECT_TRUE(f.journal.load().empty());
  // The part that was written is not left lying in the journal.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(f.journal.folder())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{}) << joined(left);
  // With room, the copy is the file byte for byte, with its mode.
  f.write("big.bin", "x");
  auto entries = f.journal.load();
  ASSERT_EQ(entries.size(), 1u);
  const fs::path copy = f.journal.folder() / *entries[0].before;
  EXPECT_EQ(read_file(copy), bytes);
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::mask, fs::perms(0640));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.journal.undo(f.root, "big.bin", false)));
  EXPECT_EQ(read_file(f.root / "big.bin"), bytes);
  EXPECT_EQ(fs::status(f.root / "big.bin").permissions() & fs::perms::mask, fs::perms(0640));
  // A file of one name is kept as it is, without a byte written: under the
  // same limit the change is made, and undone.
  write_file(f.root / "one.bin", bytes);
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto linked = writes::write(f.root, {{"path", "one.bin"}, {"content", "x"}}, &f.journal);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_TRUE(linked.ok()) << linked.message();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.journal.undo(f.root, "one.bin", false)));
  EXPECT_EQ(read_file(f.root / "one.bin"), bytes);
}

TEST(Changes, AMalformedLogIsAnEmptyJournal) {
  Folder f;
  f.write("a", "1");
  write_file(f.journal.folder() / "log.json", "{not json");
  EXPECT_EQ(f.journal.list(f.root).dump(), "[]");
  EXPECT_EQ(f.journal.undo_all(f.root, false).dump(), R"({"left":[],"undo":[]})");
}

namespace {

// log.json as a plain two-space dump of the entries would be: what every
// reader of the file has always seen.
std::string dumped(const std::vector<changes::Entry>& entries) {
  V arr = V::array();
  for (const auto& e : entries) {
    V v = V::object();
    v["path"] = e.path;
    v["before"] = e.before ? V(*e.before) : V();
    v["before_print"] = e.before_print ? V(*e.before_print) : V();
    v["link"] = e.link;
    v["after"] = e.after ? V(*e.after) : V();
    v["at"] = e.at;
    arr.push_back(std::move(v));
  }
  return arr.dump(2);
}

}  // namespace

// The log is put together from the texts of unchanged entries: after every
// kind of change it must still be the dump of the whole array, byte for byte,
// also when another writer replaced the file in between.
TEST(Changes, TheLogStaysThePlainDumpOfItsEntries) {
  Folder f;
  const fs::path log = f.journal.folder() / "log.json";
  auto same = [&](const std::string& step) {
    auto entries = f.journal.load();
    EXPECT_EQ(read_file(log), dumped(entries)) << step;
  };
  write_file(f.root / "a \"q\" é.txt", "1");
  write_file(f.root / "b", "2");
  f.write("a \"q\" é.txt", "x");
  same("first entry");
  f.write("b", "y");
  f.write("c/new", "z");
  same("appended");
  f.write("b", "y2");
  same("one entry changed in the middle");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.journal.undo(f.root, "b", false)));
  same("one entry undone in the middle");
  // Another writer's log, with entries of its own: read anew, not the texts kept.
  auto entries = f.journal.load();
  entries.push_back({.path = "other\\ \x01\n", .before = std::nullopt, .before_print = std::nullopt, .link = false,
                     .after = "cbf29ce484222325-0", .at = 7});
  entries[0].at = 1;
  write_file(log, dumped(entries));
  f.write("d", "w");
  ASSERT_EQ(f.journal.load().size(), 4u);
  EXPECT_EQ(f.journal.load()[0].at, 1u);
  same("after another writer");
  // The other writer's entry names no path that can be written: it stays.
  f.journal.undo_all(f.root, true);
  ASSERT_EQ(f.journal.load().size(), 1u);
  same("after undo of all");
  ASSERT_TRUE(f.journal.save({}).has_value());
  EXPECT_EQ(read_file(log), "[]");
}

namespace {

// A folder and a journal, each below a base of its own: on one file system
// the prior state is kept as a second name of the file, across two it is
// copied.
struct Placed {
  TempDir project, config;
  fs::path root = project.path() / "root";
  changes::Journal journal;
  Placed(const fs::path& project_base, const fs::path& config_base)
      : project(project_base), config(config_base), journal(*changes::Journal::of(config.path(), "w1", "s1")) {
    fs::create_directories(root);
  }
  V write(const std::string& path, const std::string& content) {
    auto o = writes::write(root, {{"path", path}, {"content", content}}, &journal);
    EXPECT_TRUE(o.ok()) << o.message();
    return o.ok() ? o.value() : V();
  }
  fs::path copy_of(const std::string& path) {
    for (const auto& e : journal.load())
      if (e.path == path && e.before) return journal.folder() / *e.before;
    return {};
  }
};

// An edit in place, as an editor or a running program makes it: through a
// descriptor open for writing, never a new file renamed over the old.
void edit_in_place(int fd, const std::string& bytes) {
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}
void edit_in_place(const fs::path& p, const std::string& bytes) {
  int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << p;
  edit_in_place(fd, bytes);
  ::close(fd);
}

std::pair<dev_t, ino_t> inode(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? std::pair(st.st_dev, st.st_ino) : std::pair(dev_t{}, ino_t{});
}

// The names in the journal folder that are the file at `p` itself.
std::vector<std::string> sharing(const fs::path& folder, const fs::path& p) {
  std::vector<std::string> out;
  struct stat f{};
  if (::stat(p.c_str(), &f) != 0 || !fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) {
    struct stat c{};
    if (::lstat(e.path().c_str(), &c) == 0 && c.st_dev == f.st_dev && c.st_ino == f.st_ino)
      out.push_back(e.path().filename().string());
  }
  return out;
}

// Nothing in the folder may be removed while this lives: a change of the
// agent that fails after its prior state was kept. Root passes by the
// folder's mode, so it is made immutable; anyone else is held by the mode.
class Immutable {
 public:
  explicit Immutable(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd_, &st), 0);
    mode_ = st.st_mode & 07777;
    set(true);
  }
  ~Immutable() {
    set(false);
    ::close(fd_);
  }

 private:
  void set(bool on) {
    if (::geteuid() != 0) {
      ASSERT_EQ(::fchmod(fd_, on ? 0555 : mode_), 0);
      return;
    }
    int flags = 0;
    ASSERT_EQ(::ioctl(fd_, FS_IOC_GETFLAGS, &flags), 0);
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ASSERT_EQ(::ioctl(fd_, FS_IOC_SETFLAGS, &flags), 0) << "root could not make a folder immutable";
  }
  int fd_;
  mode_t mode_ = 0755;
};

}  // namespace

// The prior state stays the prior bytes whatever the user later does to the
// file in place, in every order that can happen: after the agent's write,
// after a write that failed, after an undo; and through a name or a
// descriptor the file had before the agent's change.
TEST(Changes, AKeptCopyStaysThePriorBytesWhenTheFileIsEditedInPlace) {
  Placed f("/var/tmp", "/var/tmp");
  const std::string prior = "the user's first\n";

  // The agent's write succeeded; the user edits the new file in place.
  write_file(f.root / "a.txt", prior);
  f.write("a.txt", "the agent's\n");
  edit_in_place(f.root / "a.txt", "THE USER'S EDIT\n");
  EXPECT_EQ(read_file(f.copy_of("a.txt")), prior);

  // A program holds the file open for writing across the agent's change and
  // writes through it afterwards: the copy is not that inode.
  write_file(f.root / "held.log", prior);
  int held = ::open((f.root / "held.log").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  f.write("held.log", "the agent's\n");
  edit_in_place(held, "WRITTEN LATER BY THE PROGRAM\n");
  ::close(held);
  EXPECT_EQ(read_file(f.copy_of("held.log")), prior);

  // A file with a second name is edited through that one.
  write_file(f.root / "two.txt", prior);
  fs::create_hard_link(f.root / "two.txt", f.project.path() / "other-name");
  f.write("two.txt", "the agent's\n");
  edit_in_place(f.project.path() / "other-name", "EDITED THROUGH THE OTHER NAME\n");
  EXPECT_EQ(read_file(f.copy_of("two.txt")), prior);

  // The agent's write fails (the disk has no room for its bytes); the user
  // then edits the file, which is still the prior one, in place: no name in
  // the journal may be that file, and the next change keeps what the file is
  // then.
  write_file(f.root / "failed.txt", prior);
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 8192;  // room for the log, not for the file
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto failed = writes::write(f.root, {{"path", "failed.txt"}, {"content", std::string(20000, 'x')}}, &f.journal);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "failed.txt: File too large");
  EXPECT_EQ(sharing(f.journal.folder(), f.root / "failed.txt"), std::vector<std::string>{});
  edit_in_place(f.root / "failed.txt", "THE USER'S LATER\n");
  f.write("failed.txt", "the agent's\n");
  EXPECT_EQ(read_file(f.copy_of("failed.txt")), "THE USER'S LATER\n");

  // A delete that fails (the file may not be removed) leaves the file as it
  // was, alone and in a folder: no name in the journal may be that file.
  write_file(f.root / "locked/stuck.txt", prior);
  write_file(f.root / "dir/a.txt", prior);
  write_file(f.root / "dir/locked/stuck.txt", prior);
  {
    Immutable one(f.root / "locked"), inner(f.root / "dir/locked");
    EXPECT_FALSE(writes::remove(f.root, {{"path", "locked/stuck.txt"}}, &f.journal).ok());
    EXPECT_FALSE(writes::remove(f.root, {{"path", "dir"}, {"recursive", true}}, &f.journal).ok());
  }
  for (const char* p : {"locked/stuck.txt", "dir/locked/stuck.txt"}) {
    EXPECT_EQ(sharing(f.journal.folder(), f.root / p), std::vector<std::string>{}) << p;
    edit_in_place(f.root / p, "THE USER'S LATER\n");
    f.write(p, "the agent's\n");
    EXPECT_EQ(read_file(f.copy_of(p)), "THE USER'S LATER\n") << p;
  }

  // Undone, then edited in place by the user: the journal keeps no name of
  // the restored file, and what the user wrote is theirs alone.
  for (bool all : {false, true}) {
    Placed g("/var/tmp", "/var/tmp");
    write_file(g.root / "u.txt", prior);
    g.write("u.txt", "the agent's\n");
    if (all) {
      EXPECT_EQ(g.journal.undo_all(g.root, false)["undo"], V::array({"u.txt"}));
    } else {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(g.journal.undo(g.root, "u.txt", false)));
    }
    EXPECT_EQ(read_file(g.root / "u.txt"), prior);
    EXPECT_EQ(sharing(g.journal.folder(), g.root / "u.txt"), std::vector<std::string>{}) << all;
    edit_in_place(g.root / "u.txt", "THE USER'S AFTER UNDO\n");
    g.write("u.txt", "the agent's again\n");
    EXPECT_EQ(read_file(g.copy_of("u.txt")), "THE USER'S AFTER UNDO\n") << all;
  }
}

// Undo puts back the bytes and the permission bits the file had, whether the
// prior state was kept as the file's own inode (moved back: the very file
// comes back) or copied into a journal on another file system (written
// anew). /dev/shm is a file system of its own.
TEST(Changes, UndoRestoresBytesAndModeOnOneFileSystemAndAcrossTwo) {
  for (const char* config_base : {"/var/tmp", "/dev/shm"}) {
    const bool same = std::string_view(config_base) == "/var/tmp";
    for (bool all : {false, true}) {
      Placed f("/var/tmp", config_base);
      std::string bytes;
      for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7 % 256);
      write_file(f.root / "run.sh", bytes);
      fs::permissions(f.root / "run.sh", fs::perms(0750));
      write_file(f.root / "d/note.txt", "note\n");
      fs::permissions(f.root / "d/note.txt", fs::perms(0604));
      const auto first = inode(f.root / "run.sh");
      f.write("run.sh", "#!/bin/sh\n");
      ASSERT_TRUE(writes::edit(f.root, {{"path", "d/note.txt"}, {"old", "note"}, {"new", "changed"}}, &f.journal).ok());
      const fs::path copy = f.copy_of("run.sh");
      EXPECT_EQ(read_file(copy), bytes);
      // Kept without a byte written on one file system; copied across two.
      EXPECT_EQ(inode(copy) == first, same) << config_base;
      if (all) {
        EXPECT_EQ(f.journal.undo_all(f.root, false)["undo"], V::array({"d/note.txt", "run.sh"})) << config_base;
      } else {
        for (const char* p : {"run.sh", "d/note.txt"})
          EXPECT_TRUE(std::holds_alternative<std::monostate>(f.journal.undo(f.root, p, false))) << p;
      }
      EXPECT_EQ(read_file(f.root / "run.sh"), bytes);
      EXPECT_EQ(fs::status(f.root / "run.sh").permissions() & fs::perms::mask, fs::perms(0750)) << config_base;
      EXPECT_EQ(read_file(f.root / "d/note.txt"), "note\n");
      EXPECT_EQ(fs::status(f.root / "d/note.txt").permissions() & fs::perms::mask, fs::perms(0604)) << config_base;
      // The very file, moved back (across two file systems a new one, which
      // may reuse the freed number).
      if (same) {
        EXPECT_EQ(inode(f.root / "run.sh"), first);
      }
      // Nothing is left of the copies.
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(f.journal.folder()))
        if (e.path().filename() != "log.json") left.push_back(e.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{}) << joined(left);
      EXPECT_TRUE(f.journal.load().empty());
    }
  }
}

// A copy moved back whose log was never saved after (a crash, a full disk):
// the file is as it was, so undoing it again just drops the entry.
TEST(Changes, AnUndoWhoseLogWasNeverSavedIsDoneAgainWithoutItsCopy) {
  Placed f("/var/tmp", "/var/tmp");
  write_file(f.root / "a.txt", "before\n");
  f.write("a.txt", "after\n");
  fs::rename(f.copy_of("a.txt"), f.root / "a.txt");
  auto listed = f.journal.list(f.root);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["changed_since"], true);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.journal.undo(f.root, "a.txt", true)));
  EXPECT_TRUE(f.journal.load().empty());
  EXPECT_EQ(read_file(f.root / "a.txt"), "before\n");
  // Not when the file is something else now: the copy's absence is an error.
  write_file(f.root / "b.txt", "before\n");
  f.write("b.txt", "after\n");
  fs::remove(f.copy_of("b.txt"));
  auto r = f.journal.undo(f.root, "b.txt", true);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_TRUE(std::get<std::string>(r).ends_with("no such file")) << std::get<std::string>(r);
}

// The new bytes are written before the prior state is kept, but they take
// the file's place only after the log that records the change did: a crash
// in between leaves a change the journal knows of, never one it doesn't. A
// change that can't be kept leaves nothing beside the file.
TEST(Changes, TheFileIsReplacedOnlyAfterTheLogThatRecordsIt) {
  Placed f("/var/tmp", "/var/tmp");
  write_file(f.root / "a.txt", "before\n");
  write_file(f.root / "b.txt", "one two\n");
  fs::create_directories(f.journal.folder());
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  const int log_watch = ::inotify_add_watch(watch, f.journal.folder().c_str(), IN_MOVED_TO);
  const int root_watch = ::inotify_add_watch(watch, f.root.c_str(), IN_MOVED_TO);
  ASSERT_GE(log_watch, 0);
  ASSERT_GE(root_watch, 0);
  auto order = [&] {
    std::string out;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = ::read(watch, buf, sizeof buf)) > 0;)
      for (ssize_t at = 0; at < got;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        if (ev->len) out += std::string(ev->name) + ";";
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    return out;
  };
  f.write("a.txt", "after\n");
  EXPECT_EQ(order(), "log.json;a.txt;");
  ASSERT_TRUE(writes::edit(f.root, {{"path", "b.txt"}, {"old", "two"}, {"new", "three"}}, &f.journal).ok());
  EXPECT_EQ(order(), "log.json;b.txt;");
  ::close(watch);

  // The journal can't record it (its folder is a file): nothing is changed
  // and nothing is left beside the file.
  Placed g("/var/tmp", "/var/tmp");
  write_file(g.root / "a.txt", "before\n");
  fs::create_directories(g.journal.folder().parent_path());
  write_file(g.journal.folder(), "not a folder");
  auto refused = writes::write(g.root, {{"path", "a.txt"}, {"content", "after\n"}}, &g.journal);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.message().starts_with("a.txt: couldn't keep it for undo, so it wasn't changed: ")) << refused.message();
  EXPECT_EQ(read_file(g.root / "a.txt"), "before\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(g.root)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a.txt"}) << joined(names);
}
