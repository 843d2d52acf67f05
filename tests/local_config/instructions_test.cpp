/*
 * Checks which instruction file of a folder counts, how its text is capped and decoded, and which
 * files lie on the way to a tool call's target. Each test builds a real folder tree in a TempDir,
 * asks the instructions functions about it and compares the paths or text that come back. root and
 * read answer for one folder, nested for the folders below a root, so the third test puts a file
 * in the root as well to show that nested leaves it out.
 */
#include "local_config/instructions.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// "none" stands for an empty answer, so a case table can hold plain strings.
std::string path_of(const std::optional<instructions::Record>& r) { return r ? r->path : "none"; }

// Keeps the order nested gives, so a comparison checks the sequence from outer folder to inner as
// well as the set.
std::vector<std::string> nested_paths(const fs::path& root, const std::string& kind, const platform::Value& args) {
  std::vector<std::string> out;
  auto v = instructions::nested(root, kind, args);
  for (auto& r : v) out.push_back(r["path"].get<std::string>());
  return out;
}

}  // namespace

TEST(Instructions, WhichFileOfAFolderCounts) {
  TempDir tmp;
  fs::path outside = tmp / "outside.md";
  write_file(outside, "outside rules\n");
  struct Case {
    std::string name;
    // Has to bring the folder into being itself, since the loop hands it a path that does not
    // exist yet.
    std::function<void(const fs::path&)> make;
    std::string root_path;  // instructions::root
  };
  // The order matters: the loop names the folders f0, f1 and so on by position, and the checks
  // after it rely on f2 (blank file) and f5 (link inside the folder). A blank AGENTS.md still
  // hides the CLAUDE.md beside it, while a folder of that name or a link leading out does not.
  std::vector<Case> cases = {
      {"both files", [](auto& d) { write_file(d / "AGENTS.md", "a"); write_file(d / "CLAUDE.md", "c"); }, "AGENTS.md"},
      {"only CLAUDE.md", [](auto& d) { write_file(d / "CLAUDE.md", "c"); }, "CLAUDE.md"},
      {"blank AGENTS.md beside CLAUDE.md",
       [](auto& d) { write_file(d / "AGENTS.md", "  \n\n \u3000\n"); write_file(d / "CLAUDE.md", "c"); }, "none"},
      {"AGENTS.md is a folder",
       [](auto& d) { fs::create_directories(d / "AGENTS.md"); write_file(d / "CLAUDE.md", "c"); }, "CLAUDE.md"},
      {"AGENTS.md links out",
       [&](auto& d) { fs::create_directories(d); fs::create_symlink(outside, d / "AGENTS.md");
                      write_file(d / "CLAUDE.md", "c"); }, "CLAUDE.md"},
      {"AGENTS.md links in",
       [](auto& d) { write_file(d / "docs/rules.md", "r"); fs::create_symlink("docs/rules.md", d / "AGENTS.md"); },
       "AGENTS.md"},
      {"nothing", [](auto& d) { fs::create_directories(d); }, "none"},
  };
  int i = 0;
  for (auto& c : cases) {
    fs::path d = tmp / ("f" + std::to_string(i++));
    c.make(d);
    EXPECT_EQ(path_of(instructions::root(d)), c.root_path) << c.name;
  }
  // The text comes from docs/rules.md, but the path reported is the link's own name.
  auto linked = instructions::root(tmp / "f5");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->text, "r");
  EXPECT_EQ(linked->to_json().dump(), R"({"cut":false,"path":"AGENTS.md","text":"r"})");
  // read itself still answers the blank file: it is root that passes over it.
  EXPECT_EQ(path_of(instructions::read(tmp / "f2", "", 100)), "AGENTS.md");
  // A folder that does not exist is an empty answer, not an exception.
  EXPECT_EQ(path_of(instructions::root(tmp / "missing")), "none");
}

TEST(Instructions, CapsAndLenientDecoding) {
  TempDir tmp;
  // Each call overwrites the same file. The answer is dereferenced unchecked, so the bytes passed
  // must be ones that read accepts.
  auto text_of = [&](const std::string& bytes, std::size_t cap = instructions::ROOT_CAP) {
    write_file(tmp / "AGENTS.md", bytes);
    return *instructions::read(tmp.path(), "", cap);
  };
  auto r = text_of(std::string(12001, 'x'));
  EXPECT_EQ(r.text.size(), 12000u);
  EXPECT_TRUE(r.cut);
  // 12,001 bytes on disk, but CR LF becomes one LF before the cap is applied, which leaves exactly
  // 12,000 characters and no cut.
  r = text_of(std::string(11999, 'x') + "\r\n");
  EXPECT_FALSE(r.cut);
  EXPECT_EQ(r.text, std::string(11999, 'x') + "\n");
  // A leading byte order mark and a lone CR stay, CR LF becomes LF, and the invalid byte FF
  // becomes U+FFFD.
  r = text_of("\xEF\xBB\xBF" "a\rb\r\nc\xFF");
  EXPECT_EQ(r.text, "\uFEFF" "a\rb\nc\uFFFD");
  // Exactly 262,144 bytes: cut only by the character cap.
  r = text_of(std::string(262144, 'y'), 300000);
  // The cap passed, 300,000, is out of reach here, so this shows the byte limit is inclusive.
  EXPECT_FALSE(r.cut);
  EXPECT_EQ(r.text.size(), 262144u);
  // Longer: always cut, and a character split at the boundary ends in U+FFFD.
  r = text_of(std::string(262143, 'y') + "\xC3\xA9" + "tail", 300000);
  // Byte 262,144 is C3, the first half of a two-byte character; its second half and the tail fall
  // beyond the limit.
  EXPECT_TRUE(r.cut);
  EXPECT_EQ(r.text, std::string(262143, 'y') + "\uFFFD");
}

TEST(Instructions, NestedFilesOnTheWayToATarget) {
  TempDir tmp;
  // The root is a subfolder of the temporary one, so that elsewhere lies outside it.
  fs::path root = tmp / "p";
  write_file(root / "AGENTS.md", "root");
  write_file(root / "src/AGENTS.md", "src rules");
  write_file(root / "src/api/AGENTS.md", std::string(5000, 'z'));
  write_file(root / "lib/CLAUDE.md", "lib rules");
  write_file(root / "blank/AGENTS.md", "\n \n");
  write_file(tmp / "elsewhere/AGENTS.md", "not ours");
  fs::create_directory_symlink(tmp / "elsewhere", root / "out");
  fs::create_directories(root / "docs");
  // One link leads out of the root and gives nothing; this one leads back in and is reported under
  // the path as asked, docs/in/AGENTS.md.
  fs::create_directory_symlink(root / "src", root / "docs/in");

  using V = platform::Value;
  using P = std::vector<std::string>;
  struct Case {
    std::string kind;
    V args;
    P want;
  };
  std::string long_path(501, 'a');
  // An instruction file that is itself the target is not listed, but asking for lib/AGENTS.md,
  // which does not exist, still gives lib/CLAUDE.md. A path with a .. step or a .git part in
  // whatever case gives nothing at all, even though src on its way has rules. The argument that
  // names the target depends on the kind: cwd for cmd.run, folder for fs.extract, path for the
  // reads and searches.
  std::vector<Case> cases = {
      {"fs.read", {{"path", "handler.ts"}}, {}},
      {"fs.list", {{"path", "."}}, {}},
      {"fs.list", {{"path", ""}}, {}},
      {"fs.read", {{"path", "./src//api/x.ts"}}, {"src/AGENTS.md", "src/api/AGENTS.md"}},
      {"cmd.run", {{"cwd", "src/api/"}}, {"src/AGENTS.md", "src/api/AGENTS.md"}},
      {"fs.search", {{"path", "src/api"}}, {"src/AGENTS.md", "src/api/AGENTS.md"}},
      {"fs.extract", {{"folder", "lib"}, {"path", "a.zip"}}, {"lib/CLAUDE.md"}},
      {"fs.read", {{"path", "src/AGENTS.md"}}, {}},
      {"fs.read", {{"path", "src/AGENTS.md/"}}, {}},
      {"fs.read", {{"path", "lib/CLAUDE.md"}}, {}},
      {"fs.read", {{"path", "lib/AGENTS.md"}}, {"lib/CLAUDE.md"}},
      {"fs.read", {{"path", "lib/x/CLAUDE.md"}}, {"lib/CLAUDE.md"}},
      {"fs.write", {{"path", "blank/x"}}, {}},
      {"fs.read", {{"path", "out/x"}}, {}},
      {"fs.read", {{"path", "docs/in/x"}}, {"docs/in/AGENTS.md"}},
      {"fs.read", {{"path", "src/../lib/x"}}, {}},
      {"fs.read", {{"path", "src/.Git/config"}}, {}},
      {"fs.list", {{"path", "/etc"}}, {}},
      {"fs.list", {{"path", "~/notes"}}, {}},
      {"fs.list", {{"path", "src\\lib"}}, {}},
      {"fs.list", {{"path", long_path}}, {}},
      {"git.status", {{"path", "src/x"}}, {}},
      {"cmd.run", {{"command", "ls"}}, {}},
      {"fs.read", V::array(), {}},
  };
  for (auto& c : cases) EXPECT_EQ(nested_paths(root, c.kind, c.args), c.want) << c.kind << " " << c.args.dump();

  auto v = instructions::nested(root, "fs.read", {{"path", "src/api/x.ts"}});
  ASSERT_EQ(v.size(), 2u);
  // Nested files have a smaller cap than the root's: 5,000 characters come back as 4,000, marked
  // cut.
  EXPECT_EQ(v[1]["text"].get<std::string>().size(), 4000u);
  EXPECT_EQ(v[1]["cut"], true);
}
