#include "workspace/save_folder.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>

#include "support/support.hpp"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(SaveFolder, CleanAndSafeNames) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"../x:y.md", 120, "x y.md"},
      {"...", 120, "Untitled"},
      {"   ", 120, "Untitled"},
      {". .env", 120, "env"},
      {". . .ssh key", 120, "ssh key"},
      {"a\tb\n\nc\x7f" "d", 120, "a b c d"},
      {"a\xC2\x85" "b", 120, "a b"},  // U+0085, a control character and white space
      {"Q3 report / draft", 120, "Q3 report draft"},
      {std::string(100, 'x'), 80, std::string(80, 'x')},
      {"abc   def", 4, "abc"},
      {"caf\xC3\xA9 na\xC3\xAFve", 6, "caf\xC3\xA9 n"},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::clean(c.in, c.max), c.out) << c.in;
  EXPECT_EQ(workspace::safe_name("a/b:c\\d"), "a_b_c_d");
  EXPECT_EQ(workspace::safe_name("..x.md.."), "x.md");
  EXPECT_EQ(workspace::safe_name("...."), "file");
}

TEST(SaveFolder, UniqueNumbersTheStem) {
  TempDir d;
  EXPECT_EQ(workspace::unique(d.path(), "a.md"), d / "a.md");
  write_file(d / "a.md", "");
  write_file(d / "a (2).md", "");
  EXPECT_EQ(workspace::unique(d.path(), "a.md"), d / "a (3).md");
  write_file(d / "notes", "");
  EXPECT_EQ(workspace::unique(d.path(), "notes"), d / "notes (2)");
}

TEST(SaveFolder, PlaceGivesEachChatItsSubfolderAndSkipsWhatIsSaved) {
  TempDir d;
  workspace::Index index;
  index.dir = d.path().string();
  auto first = workspace::place(index, "s1", "Budget", "f1", "plan.md");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, d / "Budget" / "plan.md");
  auto other = workspace::place(index, "s2", "Budget", "f2", "plan.md");
  EXPECT_EQ(*other, d / "Budget (2)" / "plan.md");
  EXPECT_EQ(index.sessions, (std::map<std::string, std::string>{{"s1", "Budget"}, {"s2", "Budget (2)"}}));
  // A folder of that name already on disk is not taken over.
  fs::create_directories(d / "Taxes");
  EXPECT_EQ(*workspace::place(index, "s3", "Taxes", "f3", "a.md"), d / "Taxes (2)" / "a.md");

  write_file(*first, "x");
  index.files["f1"] = first->string();
  EXPECT_FALSE(workspace::place(index, "s1", "Budget", "f1", "plan.md"));
  // A second file of the same name in the same chat, and a deleted copy.
  EXPECT_EQ(*workspace::place(index, "s1", "Budget", "f9", "plan.md"), d / "Budget" / "plan (2).md");
  fs::remove(*first);
  EXPECT_EQ(*workspace::place(index, "s1", "Budget", "f1", "plan.md"), d / "Budget" / "plan.md");
}

TEST(SaveFolder, IndexFileReadsDefaultsAndWritesItsOwnBytes) {
  TempDir d;
  auto index = workspace::load(d.path());
  EXPECT_FALSE(index.dir);
  EXPECT_TRUE(index.auto_save && index.auto_attach);
  index.dir = "/home/ada/Saved";
  index.auto_attach = false;
  index.sessions["s1"] = "Budget";
  index.files["f1"] = "/home/ada/Saved/Budget/plan.md";
  ASSERT_TRUE(workspace::save(d.path() / "new", index));
  EXPECT_EQ(read_file(d / "new/workspace.json"),
            "{\n  \"dir\": \"/home/ada/Saved\",\n  \"auto_save\": true,\n  \"auto_attach\": false,\n  \"sessions\": {\n"
            "    \"s1\": \"Budget\"\n  },\n  \"files\": {\n    \"f1\": \"/home/ada/Saved/Budget/plan.md\"\n  }\n}");
  EXPECT_EQ(std::distance(fs::directory_iterator(d / "new"), fs::directory_iterator()), 1);
  auto back = workspace::load(d / "new");
  EXPECT_EQ(back.to_json(), index.to_json());
  EXPECT_EQ(workspace::Index{}.to_json().dump(), R"({"dir":null,"auto_save":true,"auto_attach":true,"sessions":{},"files":{}})");

  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"auto_save": false, "extra": 1})", true},
      {R"({})", true},
      {R"({"dir": null})", true},
      {R"({"auto_save": false, "auto_save": false})", false},
      {R"({"auto_save": "no"})", false},
      {R"({"sessions": {"a": 1}})", false},
      {R"([1])", false},
      {"{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace::parse(c.text).has_value(), c.valid) << c.text;
  EXPECT_FALSE(workspace::parse(R"({"auto_save": false, "extra": 1})")->auto_save);
}

TEST(SaveFolder, ListShowsDocumentsTwoFoldersDownNewestFirst) {
  TempDir d;
  auto at = [&](const std::string& rel, long seconds) {
    write_file(d / rel, "abc");
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes((d / rel).c_str(), times);
  };
  at("a.md", 100);
  at("chat/b.PDF", 300);
  at("chat/deep/c.csv", 200);
  at("chat/deep/deeper/d.txt", 400);  // three folders down
  at(".hidden.md", 500);
  at(".cache/e.md", 500);
  at("run.sh", 500);
  at("same1.txt", 50);
  at("same0.txt", 50);
  fs::create_symlink(d / "a.md", d / "link.md");
  auto list = workspace::list(d.path());
  std::vector<std::string> paths;
  for (const auto& e : list) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"chat/b.PDF", "chat/deep/c.csv", "a.md", "same0.txt", "same1.txt"}));
  EXPECT_EQ(list[0].size, 3u);
  EXPECT_EQ(list[0].modified, 300);
  EXPECT_EQ(list[0].to_json().dump(), R"({"path":"chat/b.PDF","size":3,"modified":300})");

  for (int i = 0; i < 205; ++i) write_file(d / "many" / (std::to_string(i) + ".md"), "");
  EXPECT_EQ(workspace::list(d.path()).size(), 200u);
}

TEST(SaveFolder, InsideAdmitsOnlyFilesOfTheSaveFolder) {
  TempDir d, other;
  write_file(d / "a.md", "");
  write_file(other / "b.md", "");
  fs::create_symlink(other / "b.md", d / "out.md");
  EXPECT_EQ(*workspace::inside(d.path(), d / "a.md"), fs::canonical(d / "a.md"));
  EXPECT_EQ(workspace::inside(d.path(), d / "out.md").error(), (d / "out.md").string() + ": not a file of your Pellora folder");
  EXPECT_EQ(workspace::inside(d.path(), d.path()).error(), d.path().string() + ": not a file of your Pellora folder");
  EXPECT_TRUE(workspace::inside(d / "gone", d / "a.md").error().starts_with("Pellora folder: "));
  EXPECT_TRUE(workspace::inside(d.path(), d / "nope.md").error().starts_with((d / "nope.md").string() + ": "));
}
