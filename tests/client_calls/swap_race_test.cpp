// A folder of the chat swapped, again and again, for a link to a folder
// outside (what a sandboxed background command may do) while the agent's
// calls name paths inside it: no call (the tools, saving a chat file, undo,
// extraction, export, the page server) may read, list, write or remove
// anything outside, whichever way the path is opened.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "client_calls/run_in.hpp"
#include "gate/changes.hpp"
#include "gate/writes.hpp"
#include "platform/beneath.hpp"
#include "support/support.hpp"
#include "workspace/pack.hpp"
#include "workspace/pages.hpp"

using client_calls::Context;
using client_calls::run_in;
using testing_support::read_file;
using testing_support::write_file;
using V = platform::Value;
namespace fs = std::filesystem;

namespace {

constexpr const char* SECRET = "OUTSIDE-ONLY bytes";

// Outside /tmp: the sandbox may write there, so a folder there proves nothing.
struct VarTmp {
  fs::path path;
  VarTmp() {
    std::string tmpl = "/var/tmp/pellora-swap-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = fs::canonical(tmpl);
  }
  ~VarTmp() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Exchanges `a` and `b` (a folder and a link) as fast as it can until dropped,
// then leaves the folder at `a`.
class Swapper {
 public:
  Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
    if (fs::is_symlink(a_)) ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  long swaps() const { return swaps_; }

 private:
  void run() {
    while (!stop_)
      if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
  }
  fs::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    out[fs::relative(it->path(), dir).string()] = it->is_regular_file() ? read_file(it->path()) : "<folder>";
  return out;
}

struct Race : testing::TestWithParam<bool> {
  VarTmp t;
  fs::path root = t.path / "chat", out = t.path / "outside";
  int inside = -1;  // the folder "d" itself, whatever its name is at the moment

  void SetUp() override {
    platform::beneath::walk_without_openat2(GetParam());
    write_file(out / "f.txt", std::string(SECRET) + " in\n");
    write_file(out / "victim.txt", SECRET);
    write_file(out / "only-outside.txt", SECRET);
    write_file(root / "d/f.txt", "inside in\n");
    write_file(root / "d/victim.txt", "inside");
    fs::create_directory_symlink(out, root / "l");
    inside = ::open((root / "d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inside, 0);
  }
  void TearDown() override {
    ::close(inside);
    platform::beneath::walk_without_openat2(false);
  }
  // A file made in "d" through its descriptor, never by a path the swap moves.
  void plant(const char* name, const std::string& bytes) {
    int fd = ::openat(inside, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
};

TEST_P(Race, NoCallReachesTheFolderBehindASwappedLink) {
  const auto before = contents(out);
  ASSERT_EQ(std::system(("mkdir -p '" + (t.path / "src/p/q").string() + "' && echo r > '" +
                         (t.path / "src/p/q/r.txt").string() + "' && tar -C '" + (t.path / "src").string() +
                         "' -cf '" + (root / "a.tar").string() + "' p")
                            .c_str()),
            0);
  auto journal = changes::Journal::of(t.path / "config", "w1", "s1");
  ASSERT_TRUE(journal) << journal.error();
  Context c{commands::Launcher::platform(), {}, "s", &*journal, true};
  const std::string page = pages::mount(root, "d/f.txt");

  constexpr int ROUNDS = 300;
  int leaked_exports = 0;
  int leaked_reads = 0, leaked_lists = 0, leaked_searches = 0, leaked_pages = 0, read_inside = 0;
  std::set<std::string> refusals;
  {
    Swapper swap(root / "d", root / "l");
    for (int i = 0; i < ROUNDS; ++i) {
      auto r = run_in(root, "fs.read", {{"path", "d/f.txt"}}, c);
      if (r.ok() && r.value().dump().find(SECRET) != std::string::npos) ++leaked_reads;
      if (r.ok() && r.value()["content"] == "inside in\n") ++read_inside;
      if (!r.ok()) refusals.insert(r.message());
      auto l = run_in(root, "fs.list", {{"path", "d"}, {"depth", 2}}, c);
      if (l.ok() && l.value().dump().find("only-outside") != std::string::npos) ++leaked_lists;
      if (!l.ok()) refusals.insert(l.message());
      auto s = run_in(root, "fs.search", {{"path", "d"}, {"pattern", "OUTSIDE-ONLY"}}, c);
      if (s.ok() && !s.value()["matches"].empty()) ++leaked_searches;
      auto whole = run_in(root, "fs.search", {{"pattern", "OUTSIDE-ONLY"}}, c);
      if (whole.ok() && !whole.value()["matches"].empty()) ++leaked_searches;

      run_in(root, "fs.write", {{"path", "d/f.txt"}, {"content", "inside in\n"}}, c);
      run_in(root, "fs.write", {{"path", "d/new/deeper/w" + std::to_string(i) + ".txt"}, {"content", "w"}}, c);
      run_in(root, "fs.edit", {{"path", "d/f.txt"}, {"old", "in\n"}, {"new", "in\n"}}, c);
      run_in(root, "fs.delete", {{"path", "d/victim.txt"}}, c);
      plant("victim.txt", "inside");
      std::string folder = "gone" + std::to_string(i);
      ::mkdirat(inside, folder.c_str(), 0755);
      int sub = ::openat(inside, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(::openat(sub, "x", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ::close(sub);
      run_in(root, "fs.delete", {{"path", "d/" + folder}, {"recursive", true}}, c);
      run_in(root, "fs.extract", {{"path", "a.tar"}, {"dest", "d/x" + std::to_string(i)}}, c);
      journal->undo_all(root, true);

      writes::save(root, "d/saved" + std::to_string(i) + "/s.txt", "s", &*journal);
      if (i % 10 == 0) {
        auto packed = zips::pack(root, "chat", false, zips::CALL_LIMIT, t.path);
        if (packed && std::ranges::any_of(packed->files, [](const std::string& f) { return f.find("only-outside") != std::string::npos; }))
          ++leaked_exports;
      }
      for (int k = 0; k < 10; ++k) {
        auto got = pages::serve({"GET", page, ""});
        if (got.body.find(SECRET) != std::string::npos) ++leaked_pages;
      }
    }
    EXPECT_GT(swap.swaps(), ROUNDS);
    // The race was real: some calls went through while the folder held still.
    EXPECT_GT(read_inside, 0);
  }
  EXPECT_EQ(leaked_reads, 0);
  EXPECT_EQ(leaked_lists, 0);
  EXPECT_EQ(leaked_searches, 0);
  EXPECT_EQ(leaked_pages, 0);
  EXPECT_EQ(leaked_exports, 0);
  // A folder that was a link at the check or at the open answers the same text.
  const std::set<std::string> leads_out = {"d/f.txt: outside the folder (a link leads out of it)",
                                           "d: outside the folder (a link leads out of it)"};
  EXPECT_FALSE(refusals.empty());
  for (const auto& m : refusals) EXPECT_TRUE(leads_out.contains(m)) << m;
  // Nothing outside was written, edited, created or removed.
  EXPECT_EQ(contents(out), before);
  // And the calls still work once the folder holds still.
  EXPECT_EQ(run_in(root, "fs.read", {{"path", "d/f.txt"}}, c).value()["content"], "inside in\n");
}

INSTANTIATE_TEST_SUITE_P(Opening, Race, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentByComponent" : "Openat2"; });

}  // namespace
