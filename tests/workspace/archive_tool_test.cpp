#include "workspace/archive_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "support/outcome_print.hpp"
#include "support/support.hpp"
#include "workspace/builders.hpp"

namespace fs = std::filesystem;
using platform::Value;
using test_archives::TarItem;
using test_archives::ZipItem;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

std::string tgz(const std::vector<TarItem>& items) {
  return test_archives::compress(test_archives::tar(items), "gz");
}

const std::vector<TarItem> PROJ = {{.name = "proj/a.txt", .data = "alpha"}, {.name = "proj/b/c.txt", .data = "gamma"}};

}  // namespace

TEST(ArchiveTool, ListsZipAndTarEntries) {
  TempDir t;
  test_archives::write(t / "a.zip", test_archives::zip({{.name = "d/", .data = "", .mode = 040755},
                                                        {.name = "d/x.txt", .data = "hello"},
                                                        {.name = "s.txt", .data = "xy", .flags = 1},
                                                        {.name = "ln", .data = "x", .mode = 0120777}}));
  auto z = archives::read_archive(t / "a.zip", "a.zip", archives::zip);
  ASSERT_TRUE(z) << z.error().message();
  EXPECT_EQ(z->dump(),
            R"({"archive":"zip","entries":[{"path":"d/","size":0,"type":"dir"},{"path":"d/x.txt","size":5,"type":"file"},)"
            R"({"encrypted":true,"path":"s.txt","size":2,"type":"file"},{"path":"ln","size":1,"type":"link"}],)"
            R"("note":"an archive: extract it (the workspace tool's extract op) to read its files","path":"a.zip",)"
            R"("total_bytes":7,"total_entries":4,"truncated":false})");

  std::string long_name = std::string(150, 'l');
  test_archives::write(t / "a.tar.gz", tgz({{.name = "d/", .type = '5'},
                                            {.name = long_name, .data = "123"},
                                            {.name = "ln", .type = '2', .link = "x"},
                                            {.name = "p", .type = '6'}}));
  auto g = archives::read_archive(t / "a.tar.gz", "a.tar.gz", archives::tar_gz);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->at("total_entries"), 4);  // the pax header is neither shown nor counted
  EXPECT_EQ(g->at("total_bytes"), 3);
  EXPECT_EQ(g->at("entries")[1].dump(), R"({"path":")" + long_name + R"(","size":3,"type":"file"})");
  EXPECT_EQ(g->at("entries")[2].at("type"), "link");
  EXPECT_EQ(g->at("entries")[3].at("type"), "other");
}

TEST(ArchiveTool, ListingsStayUnderTheirBudget) {
  TempDir t;
  std::vector<ZipItem> items;
  for (int i = 0; i < 400; ++i) items.push_back({.name = fmt::format("file-{:03}-{}", i, std::string(40, 'x')), .data = "ab"});
  test_archives::write(t / "many.zip", test_archives::zip(items));
  auto r = archives::list(t / "many.zip", "many.zip", archives::zip);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->at("truncated").get<bool>());
  EXPECT_LT(r->at("entries").size(), 400u);
  EXPECT_LE(client_calls::json_chars(r->at("entries")), 14200u + 2);
  EXPECT_EQ(r->at("total_entries"), 400);
  EXPECT_EQ(r->at("total_bytes"), 800);
}

TEST(ArchiveTool, ExtractsBesideTheArchiveUnderAFreeName) {
  TempDir t;
  auto root = t.path();
  test_archives::write(root / "proj.tar.gz", tgz(PROJ));
  auto r = archives::extract(root, Value{{"path", "proj.tar.gz"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->dump(),
            R"({"archive":"tar.gz","bytes":10,"entries":["proj/a.txt","proj/b/c.txt"],"files":2,"folder":"proj",)"
            R"("path":"proj.tar.gz","skipped":[],"skipped_count":0,"top_folder":"proj","truncated":false})");
  EXPECT_EQ(read_file(root / "proj/a.txt"), "alpha");
  auto again = archives::extract(root, Value{{"path", "proj.tar.gz"}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->at("folder"), "proj-2");
  for (int i = 3; i <= 50; ++i) fs::create_directory(root / fmt::format("proj-{}", i));
  auto full = archives::extract(root, Value{{"path", "proj.tar.gz"}});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "no free folder name beside proj.tar.gz: name one (dest)");
}

TEST(ArchiveTool, DestinationsAndRefusals) {
  TempDir t;
  auto root = t.path() / "chat";
  fs::create_directories(root / "empty");
  fs::create_directories(root / "full");
  fs::create_directories(t.path() / "outside");
  testing_support::write_file(root / "full/x", "x");
  testing_support::write_file(root / "file", "x");
  testing_support::write_file(root / "notes.txt", "x");
  fs::create_symlink(root / "empty", root / "ln");
  fs::create_symlink(t.path() / "outside", root / "out");
  test_archives::write(root / "p.zip", test_archives::zip({{.name = "proj/a.txt", .data = "alpha"}}));
  fs::create_symlink(root / "p.zip", root / "alias.zip");
  struct Case {
    Value args;
    std::string message;  // empty: extracted
  } cases[] = {
      {{{"path", "p.zip"}, {"dest", "full"}}, "full is not empty: choose a new folder or an empty one"},
      {{{"path", "p.zip"}, {"dest", "file"}}, "file: a file already has that name"},
      {{{"path", "p.zip"}, {"dest", "ln"}}, "ln: a link; choose a new folder"},
      {{{"path", "p.zip"}, {"dest", "out/x"}}, "out: outside the folder (a link leads out of it)"},
      {{{"path", "p.zip"}, {"dest", "../x"}}, "../x: outside the folder ('..' is not allowed)"},
      {{{"path", "alias.zip"}}, "alias.zip: a link; extract the archive it points to instead"},
      {{{"path", "notes.txt"}}, "notes.txt: not an archive Pellora extracts (.zip, .tar, .tar.gz, .tgz, .tar.bz2, .tar.xz)"},
      {{{"path", "p.zip"}, {"dest", "empty"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto r = archives::extract(root, c.args);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(read_file(root / "empty/a.txt"), "alpha");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  EXPECT_TRUE(fs::is_empty(t.path() / "outside"));
}

TEST(ArchiveTool, SizeLimitOfTheArchiveFile) {
  TempDir t;
  auto root = t.path();
  std::string bytes = test_archives::zip({{.name = "a.txt", .data = std::string(3000, 'q'), .deflate = false}});
  test_archives::write(root / "a.zip", bytes);
  setenv("PELLORA_EXTRACT_MAX_BYTES", std::to_string(bytes.size()).c_str(), 1);
  setenv("PELLORA_MAX_DOWNLOAD", "1", 1);
  auto exact = archives::extract(root, Value{{"path", "a.zip"}});
  EXPECT_TRUE(exact) << exact.error().message();
  setenv("PELLORA_EXTRACT_MAX_BYTES", std::to_string(bytes.size() - 1).c_str(), 1);
  auto over = archives::extract(root, Value{{"path", "a.zip"}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "a.zip is 0 MB; archives over 0 MB are not extracted");
  auto listed = archives::read_archive(root / "a.zip", "a.zip", archives::zip);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "a.zip is 0 MB: archives over 0 MB are not listed");
  unsetenv("PELLORA_EXTRACT_MAX_BYTES");
  unsetenv("PELLORA_MAX_DOWNLOAD");
}

TEST(ArchiveTool, SixtyFilesAnswerFiftyTexts) {
  TempDir t;
  std::vector<TarItem> items;
  for (int i = 0; i < 60; ++i) items.push_back({.name = fmt::format("f{:02}.txt", i), .data = "x"});
  test_archives::write(t / "many.tar", test_archives::tar(items));
  auto r = archives::extract(t.path(), Value{{"path", "many.tar"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->at("files"), 60);
  EXPECT_EQ(r->at("entries").size(), 50u);
  EXPECT_EQ(r->at("entries")[0], "many/f00.txt");
  EXPECT_TRUE(r->at("truncated").get<bool>());
  EXPECT_EQ(r->at("top_folder"), nullptr);
}
