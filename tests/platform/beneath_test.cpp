// Opening, making, replacing and removing beneath a folder's descriptor: no
// link is followed on the way or at the end, with openat2 and without it.
#include "platform/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/support.hpp"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
namespace beneath = platform::beneath;

namespace {

struct Beneath : testing::TestWithParam<bool> {
  TempDir t;
  fs::path root = t / "root", out = t / "out";
  beneath::Fd dir;

  void SetUp() override {
    beneath::walk_without_openat2(GetParam());
    write_file(root / "d/f.txt", "in");
    write_file(out / "f.txt", "out");
    fs::create_directory_symlink(out, root / "to_out");
    fs::create_directory_symlink(root / "d", root / "to_d");
    fs::create_symlink(root / "d/f.txt", root / "to_f");
    auto opened = beneath::open_folder(root);
    ASSERT_TRUE(opened);
    dir = std::move(*opened);
  }
  void TearDown() override { beneath::walk_without_openat2(false); }
};

TEST_P(Beneath, OpensOnlyWhatNoLinkLeadsTo) {
  struct Case {
    const char* rel;
    int error;  // 0: opened
  } cases[] = {
      {"d/f.txt", 0},       {"./d//f.txt", 0},     {"", 0},
      {"to_out/f.txt", ELOOP}, {"to_d/f.txt", ELOOP}, {"to_f", ELOOP},
      {"../out/f.txt", EXDEV}, {"d/../d/f.txt", EXDEV}, {"d/missing", ENOENT},
      {"d/f.txt/x", ENOTDIR},
  };
  for (const auto& c : cases) {
    auto fd = beneath::open(dir.get(), c.rel, O_RDONLY);
    EXPECT_EQ(fd ? 0 : fd.error(), c.error) << c.rel;
  }
  auto f = beneath::open(dir.get(), "d/f.txt", O_RDONLY);
  ASSERT_TRUE(f);
  EXPECT_EQ(*beneath::read_up_to(f->get(), 100, 2), "in");
  EXPECT_EQ(beneath::open_dir(dir.get(), "to_out").error(), ELOOP);
  // Not even a descriptor of the link itself.
  EXPECT_EQ(beneath::open(dir.get(), "to_f", O_PATH).error(), ELOOP);
  auto path = beneath::open(dir.get(), "d/f.txt", O_PATH);
  ASSERT_TRUE(path);
  auto again = beneath::reopen(path->get(), O_RDONLY);
  ASSERT_TRUE(again);
  EXPECT_EQ(*beneath::read_up_to(again->get(), 100, 2), "in");
}

TEST_P(Beneath, MakesReplacesAndRemovesWithoutLeavingTheFolder) {
  // Folders are made inside, never through a link.
  EXPECT_EQ(beneath::make_dirs(dir.get(), "to_out/new").error(), ELOOP);
  EXPECT_FALSE(fs::exists(out / "new"));
  auto made = beneath::make_dirs(dir.get(), "d/a/b");
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(root / "d/a/b"));
  auto reached = beneath::reach(dir.get(), {"to_d", "x"});
  ASSERT_FALSE(reached);
  EXPECT_EQ(reached.error().error, ELOOP);
  EXPECT_EQ(reached.error().at, 0u);
  auto partly = beneath::reach(dir.get(), {"d", "none", "x"});
  ASSERT_TRUE(partly);
  EXPECT_EQ(partly->entered, 1u);

  // A replacement keeps the old file's mode and leaves no temporary file.
  ::chmod((root / "d/f.txt").c_str(), 0640);
  auto d = beneath::open_dir(dir.get(), "d");
  ASSERT_TRUE(d);
  ASSERT_TRUE(beneath::replace(d->get(), "f.txt", "new"));
  EXPECT_EQ(read_file(root / "d/f.txt"), "new");
  EXPECT_EQ(fs::status(root / "d/f.txt").permissions() & fs::perms::mask, fs::perms(0640));
  int names = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "d")) ++names;
  EXPECT_EQ(names, 2);  // f.txt and a

  // A tree with a link to the outside folder in it: the link goes, not what it leads to.
  fs::create_directory_symlink(out, root / "d/a/b/ln");
  ASSERT_TRUE(beneath::remove_tree(dir.get(), "d"));
  EXPECT_FALSE(fs::exists(root / "d"));
  EXPECT_EQ(read_file(out / "f.txt"), "out");

  // A path for code that takes paths reaches the held folder, whatever its name is now.
  write_file(root / "e/g.txt", "g");
  auto e = beneath::open_dir(dir.get(), "e");
  ASSERT_TRUE(e);
  fs::rename(root / "e", root / "moved");
  EXPECT_EQ(read_file(beneath::path_at(e->get(), "g.txt")), "g");
  auto at = beneath::anchored(beneath::path_at(e->get(), "g.txt"));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->dir, e->get());
  EXPECT_EQ(at->rest, "g.txt");
  EXPECT_FALSE(beneath::anchored("/proc/self/fdx/3"));
  EXPECT_FALSE(beneath::anchored(root / "moved"));
}

INSTANTIATE_TEST_SUITE_P(Opening, Beneath, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentByComponent" : "Openat2"; });

}  // namespace
