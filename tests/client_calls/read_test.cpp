// fs.read on real files: line windows, the cut marker, the size limit, secret,
// binary and folder paths, and archives recognised by name.
#include "client_calls/read.hpp"

#include <gtest/gtest.h>

#include "support/outcome_print.hpp"
#include "support/support.hpp"

using client_calls::read;
using testing_support::TempDir;
using testing_support::write_file;
using V = platform::Value;

TEST(Read, LineWindows) {
  TempDir t;
  write_file(t / "three.txt", "one\r\ntwo\nthree\n");
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the b
  // would become part of it.
  write_file(t / "bad.txt", "a\xff" "b\n");
  write_file(t / "empty.txt", "");
  // A cut result counts on from its last line: start 2 with one line gives next_line 3, and 3 - 2
  // = 1 more line. Start 0 and maximum -5 are both raised to 1, so one line is shown and two are
  // left. A start beyond the end is an empty value, not an error.
  struct Case {
    std::string name;
    V args;
    std::string want;
  } cases[] = {
      {"whole file, CR dropped", {{"path", "three.txt"}},
       R"j({"content":"one\ntwo\nthree\n","lines":3,"path":"three.txt","start_line":1,"total_lines":3,"truncated":false})j"},
      {"two of three", {{"path", "three.txt"}, {"max_lines", 2}},
       R"j({"content":"one\ntwo\n[… cut: 1 more lines; read on from line 3]\n","lines":2,"next_line":3,"path":"three.txt","start_line":1,"total_lines":3,"truncated":true})j"},
      {"from line 2", {{"path", "three.txt"}, {"start_line", 2}, {"max_lines", 1}},
       R"j({"content":"two\n[… cut: 1 more lines; read on from line 3]\n","lines":1,"next_line":3,"path":"three.txt","start_line":2,"total_lines":3,"truncated":true})j"},
      {"beyond the end", {{"path", "three.txt"}, {"start_line", 9}},
       R"j({"content":"","lines":0,"path":"three.txt","start_line":9,"total_lines":3,"truncated":false})j"},
      {"zero and negative give the floor", {{"path", "three.txt"}, {"start_line", 0}, {"max_lines", -5}},
       R"j({"content":"one\n[… cut: 2 more lines; read on from line 2]\n","lines":1,"next_line":2,"path":"three.txt","start_line":1,"total_lines":3,"truncated":true})j"},
      {"fractional gives the default", {{"path", "three.txt"}, {"start_line", 1.5}, {"max_lines", 2.5}},
       R"j({"content":"one\ntwo\nthree\n","lines":3,"path":"three.txt","start_line":1,"total_lines":3,"truncated":false})j"},
      {"invalid UTF-8 read lossily", {{"path", "bad.txt"}},
       R"j({"content":"a\ufffdb\n","lines":1,"path":"bad.txt","start_line":1,"total_lines":1,"truncated":false})j"},
      {"empty file", {{"path", "empty.txt"}},
       R"j({"content":"","lines":0,"path":"empty.txt","start_line":1,"total_lines":0,"truncated":false})j"},
  };
  for (const auto& c : cases) {
    auto got = read(t.path(), c.args);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.to_json().dump();
    // Both sides are compared as parsed values, so key order and the way a character is escaped
    // don't matter.
    EXPECT_EQ(got.value(), V::parse(c.want)) << c.name;
  }
}

TEST(Read, RefusalsAndFailures) {
  TempDir t;
  write_file(t / ".env", "A=1\n");
  write_file(t / "sub/x.txt", "x\n");
  // The length is given because a string made from the literal alone would end at the NUL, leaving
  // plain text.
  write_file(t / "bin.dat", std::string("ab\0cd", 5));
  // The limit is inclusive: a file of exactly MAX_READ_BYTES is read, and one byte more is refused
  // by size.
  write_file(t / "exact.txt", std::string(client_calls::MAX_READ_BYTES, 'a'));
  write_file(t / "over.txt", std::string(client_calls::MAX_READ_BYTES + 1, 'a'));
  // The name alone sends this plain text to the archive reader, so the error comes from gzip and
  // no text is returned.
  write_file(t / "pack.tar.gz", "not really");
  // The link's own name is harmless. The refusal must follow from its target, while the message
  // keeps the path that was asked for.
  std::filesystem::create_symlink(t / ".env", t / "innocent.txt");
  // Refused is for what may not be read, failed for what can't be. An empty path means the folder
  // itself, shown as a dot.
  struct Case {
    std::string path, want;
  } cases[] = {
      {".env", R"j({"error":{"kind":"refused","message":".env: a secret file (its contents never leave the computer)"},"ok":false})j"},
      {"innocent.txt",
       R"j({"error":{"kind":"refused","message":"innocent.txt: a secret file (its contents never leave the computer)"},"ok":false})j"},
      {"sub", R"j({"error":{"kind":"failed","message":"sub: a folder (list it instead)"},"ok":false})j"},
      {"", R"j({"error":{"kind":"failed","message":".: a folder (list it instead)"},"ok":false})j"},
      {"bin.dat", R"j({"error":{"kind":"failed","message":"bin.dat is a binary file"},"ok":false})j"},
      {"over.txt",
       R"j({"error":{"kind":"failed","message":"over.txt is 2.0 MB: files over 2 MB are not read (search it instead)"},"ok":false})j"},
      {"pack.tar.gz", R"j({"error":{"kind":"failed","message":"not an archive that can be read: gzip: incorrect header check"},"ok":false})j"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(t.path(), {{"path", c.path}}).to_json().dump(), c.want) << c.path;
  auto exact = read(t.path(), {{"path", "exact.txt"}});
  ASSERT_TRUE(exact.ok()) << exact.to_json().dump();
  // The file has no newline at all, and its unfinished last line still counts as one.
  EXPECT_EQ(exact.value()["total_lines"], 1);
  EXPECT_EQ(read(t.path(), {{"path", "missing.txt"}}).kind(), client_calls::Outcome::Kind::failed);
  // A path leading out of the folder is refused, whereas a missing file inside it merely fails.
  EXPECT_EQ(read(t.path(), {{"path", "../x"}}).kind(), client_calls::Outcome::Kind::refused);
}

TEST(Read, ContentStaysUnderItsBudget) {
  TempDir t;
  std::string text;
  // Written as JSON, a line takes 200 characters for its quotes and 2 for the newline, so 400
  // lines need 80,800 and fewer than 80 fit in 16,000. A budget counted on the raw text would let
  // about twice as much through.
  for (int i = 0; i < 400; ++i) text += std::string(100, '"') + "\n";  // each quote doubles when escaped
  write_file(t / "quotes.txt", text);
  auto got = read(t.path(), {{"path", "quotes.txt"}});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value()["truncated"], true);
  EXPECT_LT(client_calls::json_chars(got.value()), 16000u);
  EXPECT_LT(got.value()["lines"].get<int>(), 400);
  // A long line is cut with its marker.
  write_file(t / "long.txt", std::string(2500, 'x') + "\n");
  // Of 2500 characters 500 are reported as cut, so a single line is shown up to 2000.
  auto long_line = read(t.path(), {{"path", "long.txt"}});
  EXPECT_NE(long_line.value()["content"].get<std::string>().find("… [cut: 500 more characters]"), std::string::npos);
}
