// fs.search over real folders: plain text and expressions, the glob filter,
// the caps on file size, file count and matches, and the files it never reads.
#include "client_calls/search.hpp"

#include <gtest/gtest.h>

#include "support/outcome_print.hpp"
#include "support/support.hpp"

using client_calls::search;
using testing_support::TempDir;
using testing_support::write_file;
using V = platform::Value;

namespace {

// "path:line" of each match.
std::vector<std::string> hits(const client_calls::Outcome& o) {
  std::vector<std::string> out;
  // A failed search becomes one entry holding its JSON. That never equals a path and line, so the
  // failed comparison prints the error itself.
  if (!o.ok()) return {o.to_json().dump()};
  for (const auto& m : o.value()["matches"])
    out.push_back(m["path"].get<std::string>() + ":" + std::to_string(m["line"].get<int>()));
  return out;
}

}  // namespace

TEST(Search, PatternsAndGlobs) {
  TempDir t;
  write_file(t / "a.txt", "a.b\naxb\n");
  // The x stands on both lines, once before a CRLF and once before a plain newline, which gives
  // the one-file case its two hits.
  write_file(t / "src/main.ts", "let x = 1;\r\nfoo(x)\n");
  write_file(t / "src/deep/util.tsx", "foo\n");
  write_file(t / "src/style.css", "foo {}\n");
  // This file and the next three all contain foo and must never be hit. The NUL in bin.dat, kept
  // by the explicit length 4, marks it as binary.
  write_file(t / "node_modules/lib/index.js", "foo\n");
  write_file(t / ".git/HEAD", "foo\n");
  write_file(t / ".env", "foo=1\n");
  write_file(t / "bin.dat", std::string("foo\0", 4));
  using L = std::vector<std::string>;
  // A glob without a slash is matched against the file's name at any depth, one with a slash
  // against the whole path. There * stays within one folder and ** crosses them. Seven question
  // marks need seven characters, and util has four. Matches come in path order, so a maximum of 1
  // always gives src/deep/util.tsx.
  struct Case {
    std::string name;
    V args;
    L want;
  } cases[] = {
      {"plain text is escaped", {{"pattern", "a.b"}}, L{"a.txt:1"}},
      {"regex", {{"pattern", "a.b"}, {"regex", true}}, L{"a.txt:1", "a.txt:2"}},
      {"anchored regex per line", {{"pattern", "^foo"}, {"regex", true}}, L{"src/deep/util.tsx:1", "src/main.ts:2", "src/style.css:1"}},
      {"skips node_modules, .git, secrets, binaries", {{"pattern", "foo"}},
       L{"src/deep/util.tsx:1", "src/main.ts:2", "src/style.css:1"}},
      {"glob on names with braces", {{"pattern", "foo"}, {"glob", "*.{ts,tsx}"}}, L{"src/deep/util.tsx:1", "src/main.ts:2"}},
      {"glob with folders", {{"pattern", "foo"}, {"glob", "src/**/*.tsx"}}, L{"src/deep/util.tsx:1"}},
      {"glob with one level", {{"pattern", "foo"}, {"glob", "src/*.ts"}}, L{"src/main.ts:2"}},
      {"question mark", {{"pattern", "foo"}, {"glob", "???????.tsx"}}, L{}},
      {"one file", {{"pattern", "x"}, {"path", "src/main.ts"}}, L{"src/main.ts:1", "src/main.ts:2"}},
      {"a folder inside", {{"pattern", "foo"}, {"path", "src/deep"}}, L{"src/deep/util.tsx:1"}},
      {"max_matches", {{"pattern", "foo"}, {"max_matches", 1}}, L{"src/deep/util.tsx:1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(hits(search(t.path(), c.args)), c.want) << c.name;

  auto cut = search(t.path(), {{"pattern", "foo"}, {"max_matches", 1}});
  // Three matches exist and one is returned, so the result must say it was cut. The full search
  // below returns all three and must not.
  EXPECT_EQ(cut.value()["truncated"], true);
  auto all = search(t.path(), {{"pattern", "foo"}});
  EXPECT_EQ(all.value()["truncated"], false);
  EXPECT_EQ(all.value()["matches"][1]["text"], "foo(x)");
  // The note belongs to the cap on files, so an ordinary result doesn't carry it.
  EXPECT_FALSE(all.value().contains("note"));
}

TEST(Search, Refusals) {
  TempDir t;
  // An empty want checks only the kind, not the wording. An empty pattern is treated like a
  // missing one, as it would match every line.
  struct Case {
    V args;
    std::string want;
  } cases[] = {
      {V::object(), "search: a pattern"},
      {{{"pattern", ""}}, "search: a pattern"},
      {{{"pattern", "a("}, {"regex", true}}, "search: not a valid regular expression: missing ): a("},
      {{{"pattern", "a"}, {"glob", "*.{ts,js"}}, "search: glob *.{ts,js: a '{' without its '}'"},
      {{{"pattern", "a"}, {"path", "../up"}}, ""},
  };
  for (const auto& c : cases) {
    auto got = search(t.path(), c.args);
    EXPECT_EQ(got.kind(), client_calls::Outcome::Kind::refused) << c.args.dump();
    if (!c.want.empty()) {
      EXPECT_EQ(got.message(), c.want);
    }
  }
  // The compiled program is limited to 1 MiB: a huge repetition is refused
  // with the compiler's own words.
  auto big = search(t.path(), {{"pattern", "((a|b|c|d|e)[0-9a-z]{20}){1000}"}, {"regex", true}});
  // The repetition unrolls to 1000 × 20 = 20,000 character classes, though the pattern itself is
  // short. Only the start of the message is compared, because the rest is the library's wording.
  EXPECT_EQ(big.kind(), client_calls::Outcome::Kind::refused);
  EXPECT_TRUE(big.message().starts_with("search: not a valid regular expression: ")) << big.message();
}

TEST(Search, SizeAndCountCaps) {
  TempDir t;
  std::string exact(client_calls::MAX_SEARCH_BYTES, 'a');
  // Six characters replace six, so the length stays exactly at the limit.
  exact.replace(0, 6, "needle");
  write_file(t / "exact.txt", exact);
  write_file(t / "over.txt", exact + "a");
  auto got = search(t.path(), {{"pattern", "needle"}});
  EXPECT_EQ(hits(got), std::vector<std::string>{"exact.txt:1"});
  // The file one byte over is skipped and not counted as searched, though it holds the needle too.
  EXPECT_EQ(got.value()["files_searched"], 1);

  // 5001 files are one more than the cap, spread over ten folders by i % 10: d0 gets 501, the
  // others 500 each.
  TempDir many;
  // Appended, not "d" + ...: GCC 12 warns falsely (-Wrestrict) on that form at -O3.
  for (int i = 0; i < 5001; ++i)
    write_file(many / std::string("d").append(std::to_string(i % 10)) / std::string("f").append(std::to_string(i)), "x\n");
  // The pattern matches nothing, so the cap on matches can't end the search before the cap on
  // files does.
  auto capped = search(many.path(), {{"pattern", "nothing here"}});
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped.value()["files_searched"], 5000);
  // Reaching the cap is still a success; the note tells the caller that files were left
  // unsearched.
  EXPECT_EQ(capped.value()["note"], "stopped after 5000 files: search a folder inside");
}
