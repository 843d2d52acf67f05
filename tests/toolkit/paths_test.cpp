#include "toolkit/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "support/outcome_print.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using namespace client_calls;
using platform::Value;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

std::string refusal(std::string_view path) {
  auto r = shape(path);
  if (r) return "";
  return r.error().message();
}

// Sets or unsets HOME for one scope.
class HomeAs {
 public:
  explicit HomeAs(std::optional<std::string> v) {
    if (const char* old = getenv("HOME")) old_ = old;
    if (v) setenv("HOME", v->c_str(), 1);
    else unsetenv("HOME");
  }
  ~HomeAs() {
    if (old_) setenv("HOME", old_->c_str(), 1);
    else unsetenv("HOME");
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace

TEST(Shape, PartsAndRefusals) {
  EXPECT_EQ(*shape("a//./b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(shape("")->empty());
  EXPECT_TRUE(shape("./")->empty());
  EXPECT_EQ(refusal("a/.Git/config"), "a/.Git/config: git's own files are not readable");
  EXPECT_EQ(refusal("C:x"), "C:x: outside the folder (paths are relative to it)");
  EXPECT_EQ(refusal("~"), "~: outside the folder (paths are relative to it)");
  EXPECT_EQ(refusal("/etc"), "/etc: outside the folder (paths are relative to it)");
  EXPECT_EQ(refusal("a\\b"), "a\\b: a path relative to the folder, with forward slashes");
  EXPECT_EQ(refusal(std::string("a\0b", 3)), std::string("a\0b", 3) + ": a path relative to the folder, with forward slashes");
  EXPECT_EQ(refusal("a/../b"), "a/../b: outside the folder ('..' is not allowed)");
  // The first offending part from the left decides.
  EXPECT_EQ(refusal(".git/../x"), ".git/../x: git's own files are not readable");
  EXPECT_EQ(refusal("../.git"), "../.git: outside the folder ('..' is not allowed)");
  std::string long_path;
  for (int i = 0; i < 500; ++i) long_path += "é";
  EXPECT_TRUE(shape(long_path).has_value());
  EXPECT_EQ(refusal(long_path + "x"), "a path of at most 500 characters");
  EXPECT_EQ(shape("1:x")->size(), 1u);  // only a letter makes a drive
}

TEST(Shape, DriveNeedsTwoCharacters) {
  EXPECT_EQ(refusal("a:"), "a:: outside the folder (paths are relative to it)");
  EXPECT_TRUE(shape("a").has_value());
}

TEST(Resolve, LinksMissingFilesAndGit) {
  TempDir outside, dir;
  fs::path root = dir.path();
  write_file(root / "src/a.txt", "a");
  write_file(outside / "secret", "s");
  fs::create_symlink(outside / "secret", root / "out");
  fs::create_symlink(root / "src/a.txt", root / "in");
  write_file(root / ".git/config", "[core]");
  fs::create_symlink(root / ".git", root / "g");

  auto self = resolve(root, "");
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->real, root);
  EXPECT_EQ(self->shown, "");

  auto a = resolve(root, "./src//a.txt");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->real, root / "src/a.txt");
  EXPECT_EQ(a->shown, "src/a.txt");
  EXPECT_EQ(resolve(root, "in")->real, root / "src/a.txt");

  EXPECT_EQ(resolve(root, "out").error(), refused("out: outside the folder (a link leads out of it)"));
  EXPECT_EQ(resolve(root, "nope/x").error(), failed("no such file or folder: nope/x"));
  EXPECT_EQ(resolve(root, "g/config").error(), refused("g/config: git's own files are not readable"));
  EXPECT_EQ(resolve(root, "../x").error(), refused("../x: outside the folder ('..' is not allowed)"));
  auto not_dir = resolve(root, "src/a.txt/x");
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().kind(), Outcome::Kind::failed);
  EXPECT_TRUE(not_dir.error().message().starts_with("src/a.txt/x: ")) << not_dir.error().message();
}

TEST(RootOf, CanonicalFolderOnly) {
  TempDir dir;
  write_file(dir / "f", "x");
  fs::create_symlink(dir.path(), dir / "link");
  EXPECT_EQ(*root_of(dir / "link"), dir.path());
  EXPECT_EQ(root_of(dir / "f").error(), failed("the folder is not available: not a folder"));
  auto missing = root_of(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("the folder is not available: ")) << missing.error().message();
  EXPECT_NE(missing.error().message(), "the folder is not available: not a folder");
}

TEST(RealOf, HomeNormalizationAndDeepestAncestor) {
  TempDir home, dir;
  fs::path root = dir.path();
  fs::create_directories(root / "real");
  fs::create_symlink(root / "real", root / "link");
  {
    HomeAs h(std::nullopt);
    EXPECT_EQ(real_of(root, "~"), fs::path("/"));
  }
  {
    HomeAs h(std::string(""));
    EXPECT_EQ(real_of(root, "~/x"), fs::path("/x"));
  }
  {
    HomeAs h(home.path().string());
    EXPECT_EQ(real_of(root, "~//notes/a.txt"), home.path() / "notes/a.txt");
    EXPECT_EQ(real_of(root, "~x"), root / "~x");  // not expanded
  }
  EXPECT_EQ(real_of(root, ""), root);
  EXPECT_EQ(real_of(root, "a/../../x"), root.parent_path() / "x");
  EXPECT_EQ(real_of(root, "link/new/file"), root / "real/new/file");
  EXPECT_EQ(real_of(root, "link/../y"), root / "y");  // ".." by text, before links
  EXPECT_EQ(real_of(root, "/nonexistent-top/a/./b"), fs::path("/nonexistent-top/a/b"));
}

TEST(Relative, UnderBaseOnly) {
  EXPECT_EQ(client_calls::relative("/a/b", "/a/b/c/d"), "c/d");
  EXPECT_EQ(client_calls::relative("/a/b", "/a/b"), "");
  EXPECT_EQ(client_calls::relative("/a/b", "/a/bc"), "");
  EXPECT_EQ(client_calls::relative("/", "/etc/hosts"), "etc/hosts");
  EXPECT_EQ(name_of("/a/b.txt"), "b.txt");
  EXPECT_EQ(name_of("/"), "");
  EXPECT_EQ(name_of(".."), "");
  EXPECT_EQ(name_of("x/"), "x");
}

TEST(Anywhere, MovesOutsideCallsToTheDisk) {
  TempDir outside, dir;
  fs::path root = dir.path();
  write_file(outside / "f.txt", "x");
  fs::create_symlink(outside.path(), root / "ext");

  auto abs = anywhere(root, "fs.read", Value{{"path", (outside / "f.txt").string()}, {"limit", 3}});
  ASSERT_TRUE(abs.has_value());
  EXPECT_EQ(abs->first, fs::path("/"));
  EXPECT_EQ(abs->second["path"], client_calls::relative("/", outside / "f.txt"));
  EXPECT_EQ(abs->second["limit"], 3);

  // A link inside the folder leading out moves the call as well, by its real path.
  auto via = anywhere(root, "fs.list", Value{{"path", "ext"}});
  EXPECT_EQ(via->first, fs::path("/"));
  EXPECT_EQ(via->second["path"], client_calls::relative("/", outside.path()));

  Value plain{{"path", "src/a.txt"}};
  auto in = anywhere(root, "fs.read", plain);
  EXPECT_EQ(in->first, root);
  EXPECT_EQ(in->second, plain);

  // An absolute path inside the folder becomes folder-relative.
  auto inside_abs = anywhere(root, "fs.write", Value{{"path", (root / "a/b.txt").string()}, {"dest", "c"}});
  EXPECT_EQ(inside_abs->first, root);
  EXPECT_EQ(inside_abs->second["path"], "a/b.txt");
  EXPECT_EQ(inside_abs->second["dest"], "c");

  Value cmd{{"command", "cat /etc/hosts"}, {"path", "/etc/hosts"}};
  auto other = anywhere(root, "cmd.run", cmd);
  EXPECT_EQ(other->first, root);
  EXPECT_EQ(other->second, cmd);

  EXPECT_EQ(anywhere(root, "fs.read", Value{{"path", std::string(501, 'a')}}).error(),
            refused("a path of at most 500 characters"));
  EXPECT_EQ(anywhere(root, "fs.read", Value{{"path", std::string("a\0b", 3)}}).error(),
            refused("a path of at most 500 characters"));
}

TEST(Protected, WrittenOrReal) {
  TempDir dir;
  fs::path root = dir.path();
  write_file(root / ".pellora/settings.json", "{}");
  fs::create_symlink(root / ".pellora/settings.json", root / "sneaky");
  EXPECT_TRUE(is_protected(root, ".Pellora/Settings.json"));
  EXPECT_TRUE(is_protected(root, "./.pellora//settings.local.json"));
  EXPECT_TRUE(is_protected(root, ".pellora"));
  EXPECT_TRUE(is_protected(root, ".pellora/.gitignore"));
  EXPECT_TRUE(is_protected(root, "sneaky"));
  EXPECT_FALSE(is_protected(root, ".pellora/notes.md"));
  EXPECT_FALSE(is_protected(root, "settings.json"));

  const std::string msg =
      ": the folder's Pellora settings are changed by the user, not by the agent (except in Fully free)";
  EXPECT_EQ(protected_call(root, "fs.write", Value{{"path", "sneaky"}}), refused("sneaky" + msg));
  EXPECT_EQ(protected_call(root, "fs.extract", Value{{"path", "a.zip"}, {"dest", ".pellora"}}), refused(".pellora" + msg));
  EXPECT_EQ(protected_call(root, "fs.read", Value{{"path", ".pellora/settings.json"}}), std::nullopt);
  EXPECT_EQ(protected_call(root, "fs.edit", Value{{"path", "a.txt"}}), std::nullopt);
  EXPECT_EQ(io_failed("a.txt", "Permission denied"), failed("a.txt: Permission denied"));
}
