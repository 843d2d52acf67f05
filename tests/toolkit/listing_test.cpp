// fs.list and the folder tree on real folders.
#include "toolkit/listing.hpp"

#include <gtest/gtest.h>

#include "support/outcome_print.hpp"
#include "support/support.hpp"
#include "toolkit/tree.hpp"

using client_calls::list;
using testing_support::TempDir;
using testing_support::write_file;
using V = platform::Value;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> paths(const V& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing["entries"]) out.push_back(e["path"]);
  return out;
}

}  // namespace

TEST(Listing, EntriesDepthAndSkippedFolders) {
  TempDir t;
  write_file(t / "b.txt", "12345");
  write_file(t / "a/one.txt", "1");
  write_file(t / "node_modules/x/index.js", "");
  write_file(t / ".GIT/config", "");
  write_file(t / "1/2/3/4/5/6/7/deep.txt", "");
  fs::create_symlink("b.txt", t / "link");

  auto one = list(t.path(), V::object());
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value().dump(),
            R"({"entries":[{"path":"1","type":"dir"},{"path":"a","type":"dir"},{"path":"b.txt","size":5,"type":"file"},)"
            R"({"path":"link","type":"symlink"},{"path":"node_modules","type":"dir"}],"path":"","truncated":false})");

  auto two = list(t.path(), {{"depth", 2}});
  EXPECT_EQ(paths(two.value()), (std::vector<std::string>{"1", "1/2", "a", "a/one.txt", "b.txt", "link", "node_modules"}));
  EXPECT_EQ(two.value()["entries"][6].dump(), R"({"path":"node_modules","skipped":true,"type":"dir"})");

  auto deep = list(t.path(), {{"path", "1"}, {"depth", 9}});
  EXPECT_EQ(paths(deep.value()), (std::vector<std::string>{"1/2", "1/2/3", "1/2/3/4", "1/2/3/4/5", "1/2/3/4/5/6"}));

  auto first = list(t.path(), {{"max_entries", 0}});
  EXPECT_EQ(paths(first.value()), std::vector<std::string>{"1"});
  EXPECT_EQ(first.value()["truncated"], true);

  EXPECT_EQ(list(t.path(), {{"path", "b.txt"}}).to_json().dump(),
            R"({"error":{"kind":"failed","message":"not a folder: b.txt"},"ok":false})");
}

TEST(Listing, BudgetAndTree) {
  TempDir t;
  for (int i = 0; i < 1000; ++i) write_file(t / ("a-rather-long-file-name-for-the-budget-" + std::to_string(i)), "");
  auto many = list(t.path(), {{"max_entries", 1000}});
  EXPECT_EQ(many.value()["truncated"], true);
  EXPECT_LT(client_calls::json_chars(many.value()), 15000u);

  write_file(t / "sub/inner/x.txt", "x");
  auto tree = client_calls::tree(t.path(), "sub");
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->dump(), R"({"entries":[{"path":"sub/inner","type":"dir"}],"path":"sub","truncated":false})");
  EXPECT_EQ(client_calls::tree(t.path(), "missing").error().substr(0, 5), "no su");
  EXPECT_FALSE(client_calls::tree(t / "gone", ""));
}
