/*
 * Tests ignore rules at two levels: wildmatch compares one pattern with one path, and
 * Gitignore::parse with match applies a whole file of rules, where the last matching line decides.
 * The path's depth and whether it is a folder also shape the verdict.
 */
#include "workspace/gitignore.hpp"

#include <gtest/gtest.h>

using zips::Gitignore;
using V = Gitignore::Verdict;

// Stars are the main point. One star stays within a path part, two between slashes span any number
// of parts including none, and two inside a word act as one: "a**b" matches axyb but not ax/yb. A
// lone "[" that is never closed matches itself.
TEST(Gitignore, PatternsMatchAsGitDoes) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"*.log", "a.log", true},        {"*.log", "a/b.log", false},  // wildmatch alone: "*" stops at "/"
      {"a/*/c", "a/b/c", true},        {"a/*/c", "a/b/x/c", false},
      {"a/**/c", "a/c", true},         {"a/**/c", "a/b/x/c", true},
      {"**/c", "c", true},             {"**/c", "x/y/c", true},
      {"a/**", "a/b/c", true},         {"a/**", "a", false},
      {"a**b", "axyb", true},          {"a**b", "ax/yb", false},
      {"?.txt", "a.txt", true},        {"?.txt", "/.txt", false},
      {"[abc].txt", "b.txt", true},    {"[!abc].txt", "b.txt", false},
      {"[a-c]x", "cx", true},          {"[a-c]x", "dx", false},
      {"\\*x", "*x", true},            {"\\*x", "ax", false},
      {"[", "[", true},
  };
  for (const auto& c : cases) EXPECT_EQ(zips::wildmatch(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

TEST(Gitignore, LastMatchingLineWinsAndRulesShapeTheMatch) {
  // The last five lines test parsing: trailing spaces are dropped, a backslash makes a leading #
  // or ! literal, and the carriage return of a CRLF ending is not part of the pattern.
  auto g = Gitignore::parse(
      "# comment\n"
      "\n"
      "*.log\n"
      "!keep.log\n"
      "out/\n"
      "/top.txt\n"
      "docs/*.md\n"
      "**/gen/**\n"
      "trailing.txt   \n"
      "\\#hash\n"
      "\\!bang\n"
      "crlf.txt\r\n");
  // A slash at the start or in the middle ties a pattern to the top, so x/docs/a.md gets no
  // verdict, while out/ matches at any depth but only for folders.
  struct Case {
    const char* path;
    bool dir;
    V verdict;
  } cases[] = {
      {"a.log", false, V::ignored},          {"x/y/a.log", false, V::ignored},
      {"keep.log", false, V::whitelisted},   {"x/keep.log", false, V::whitelisted},
      {"out", true, V::ignored},             {"out", false, V::none},
      {"x/out", true, V::ignored},           {"top.txt", false, V::ignored},
      {"x/top.txt", false, V::none},         {"docs/a.md", false, V::ignored},
      {"x/docs/a.md", false, V::none},       {"a/gen/b/c", false, V::ignored},
      {"trailing.txt", false, V::ignored},   {"#hash", false, V::ignored},
      {"!bang", false, V::ignored},          {"crlf.txt", false, V::ignored},
      {"other.txt", false, V::none},
  };
  for (const auto& c : cases) EXPECT_EQ(g.match(c.path, c.dir), c.verdict) << c.path;
}

TEST(Gitignore, ManyStarsStayFast) {
  std::string text(200, 'a');
  // The text has no b, so the match must fail. A matcher that retried every split between the
  // stars would take practically forever here.
  EXPECT_FALSE(zips::wildmatch("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", text));
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "a/";
  EXPECT_FALSE(zips::wildmatch("**/a*/**/a*/**/a*/**/a*/**/a*/**/x", deep + "y"));
  // The same path and almost the same pattern, now with the right last part, so speed is not
  // gained by giving up early.
  EXPECT_TRUE(zips::wildmatch("**/a*/**/a*/**/a*/**/a*/**/a*/**/y", deep + "y"));
}
