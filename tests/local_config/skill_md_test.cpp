/*
 * Checks the three stages a skill's text goes through: decoding raw bytes, parsing the frontmatter
 * between its `---` markers, and turning the parsed keys into checked skill fields. Each stage is
 * called on its own with small texts. Refusals are compared by code, and where one is expected by
 * message too, so the wording is part of what is held fixed. Small helpers put the markers round a
 * snippet and pull out either its refusal or its first value.
 */
#include "local_config/skill_md.hpp"

#include <gtest/gtest.h>

using skill_md::Refused;
using skill_md::Value;

namespace {

std::string fm(const std::string& lines) { return "---\n" + lines + "---\nbody\n"; }

// The refusal of parse, or an empty code when it parsed.
Refused refusal(const std::string& text) {
  // error() may only be read after a failed parse. A text that wrongly parses yields an empty
  // code, which then fails the caller's comparison.
  auto p = skill_md::parse(text);
  return p ? Refused{} : p.error();
}

// Gives the first entry's value of a snippet that should parse. The reference points into a static
// that the next call overwrites, so finish with it, or copy from it, before calling again.
const Value& only(const std::string& lines) {
  static skill_md::Parsed keep;
  auto p = skill_md::parse(fm(lines));
  EXPECT_TRUE(p.has_value()) << lines << (p ? "" : p.error().message);
  // A failed parse stores an empty result, so the value of an earlier call cannot pass for this
  // one's.
  keep = p ? *p : skill_md::Parsed{};
  static Value none;
  return keep.entries.empty() ? none : keep.entries[0].second;
}

}  // namespace

TEST(Decode, SizeUtf8BomAndLineEnds) {
  // The limit counts bytes and is inclusive: 262144 is 256 * 1024, and one byte more is refused.
  EXPECT_TRUE(skill_md::decode(std::string(262144, 'a')).has_value());
  EXPECT_EQ(skill_md::decode(std::string(262145, 'a')).error(), (Refused{"", "too_large"}));
  // \xC3 opens a two-byte sequence that the end of the text cuts off.
  EXPECT_EQ(skill_md::decode("a\xC3").error(), (Refused{"", "not_utf8"}));
  // The byte order mark is dropped, and a lone CR becomes a newline just as CRLF does, so `a\rb`
  // turns into two lines.
  EXPECT_EQ(*skill_md::decode("\xEF\xBB\xBF---\r\na\rb\r\n\r\n"), "---\na\nb\n\n");
  // Two of the mark's three bytes are not a mark but a broken sequence, so they are refused
  // instead of stripped.
  EXPECT_EQ(skill_md::decode("\xEF\xBB").error().code, "not_utf8");
  EXPECT_EQ(*skill_md::decode(""), "");
}

TEST(Parse, Markers) {
  // Spaces and tabs may follow the dashes; a fourth dash or other text means the line is no
  // marker.
  EXPECT_TRUE(skill_md::parse("---  \t\nname: x\n---\n").has_value());
  EXPECT_EQ(refusal("----\nname: x\n---\n").code, "no_frontmatter");
  EXPECT_EQ(refusal("--- x\nname: x\n---\n").code, "no_frontmatter");
  EXPECT_EQ(refusal("").code, "no_frontmatter");
  EXPECT_EQ(refusal("---").code, "no_frontmatter");
  std::string pad;
  for (int i = 0; i < 199; ++i) pad += "\n";
  EXPECT_TRUE(skill_md::parse("---\n" + pad + "---\n").has_value());         // closing on line 201
  EXPECT_EQ(refusal("---\n" + pad + "\n---\n").code, "no_frontmatter");     // on line 202
  auto empty = skill_md::parse("---\n---");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->body, "");
  // Blank lines before the first line of the body are dropped, while its final newline stays.
  EXPECT_EQ(skill_md::parse("---\n---\n\n\nHello\nworld\n")->body, "Hello\nworld\n");
}

TEST(Parse, LineFaults) {
  struct Case {
    std::string lines, message;
  } cases[] = {
      {"name:x\n", "line 2: not `key: value`"},
      {"2fa: x\n", "line 2: not `key: value`"},
      {"my.key: x\n", "line 2: not `key: value`"},
      {"a:\tx\n", "line 2: not `key: value`"},
      {" a: x\n", "line 2: unexpected indentation"},
      {"\ta: x\n", "line 2: a tab in the indentation"},
      {"a:\n  \t# comment\n", "line 3: a tab in the indentation"},
      {"a: 1\n\na: 2\n", "line 4: duplicate key a"},
      {"tags: [a, [b]]\n", "line 2: nested flow collections"},
      {"tags: [a\n", "line 2: a flow list must close on its line"},
      {"tags: [a, b] # c\n  x\n", "line 2: lines after a flow list"},
      {"tags: [a,]\n", "line 2: empty list item"},
      {"tags: [a, , b]\n", "line 2: empty list item"},
      {"k:\n  - x\n    - y\n", "line 2: uneven list"},
      {"k:\n  - x\n  - ~\n", "line 2: empty list item"},
      {"k:\n  a: 1\n  b: |\n", "line 2: nesting deeper than one level"},
      {"k:\n  a: 1\n    b: 2\n", "line 2: nesting deeper than one level"},
      {"k:\n  a: 1\n  a: 2\n", "line 2: duplicate key k.a"},
      {"k:\n  a 1\n", "line 2: not `key: value` under k"},
      {"x: \"x\" y\n", "line 2: text after a quoted value"},
      {"x: \"x\"#y\n", "line 2: text after a quoted value"},
      {"x: \"x\n", "line 2: unclosed quote"},
      {"x: '\n", "line 2: unclosed quote"},
      {"x: 'a''\n", "line 2: unclosed quote"},
      {"x: \"\\ud83d\"\n", "line 2: a lone surrogate"},
      {"x: \"\\ude00\"\n", "line 2: a lone surrogate"},
      {"x: \"\\q\"\n", "line 2: bad escape"},
      {"x: \"\\u12\"\n", "line 2: bad escape"},
      {"x: \"ab\\\"\n", "line 2: unclosed quote"},
      {"x: *ref\n", "line 2: unsupported YAML (*)"},
      {"x: {a: 1}\n", "line 2: unsupported YAML ({)"},
      {"x: 'q'\n  more\n", "line 2: lines after a quoted value"},
      {"x: \"q\"\n  # note\n", "line 2: lines after a quoted value"},
  };
  for (const auto& c : cases) {
    auto r = refusal(fm(c.lines));
    EXPECT_EQ(r.code, "invalid_frontmatter") << c.lines;
    EXPECT_EQ(r.message, c.message) << c.lines;
  }
}

TEST(Parse, Values) {
  // Returns a copy of the scalar, so the result outlives the next call to only.
  auto text = [](const std::string& lines) { return only(lines).scalar; };
  EXPECT_EQ(only("tags: [a, 'b, c']\n").list, (std::vector<std::string>{"a", "b, c"}));
  EXPECT_EQ(only("tags: []\n").type, Value::Type::list);
  EXPECT_TRUE(only("tags: []\n").list.empty());
  EXPECT_EQ(only("k:\n  - x\n  # c\n  - 'y'\n").list, (std::vector<std::string>{"x", "y"}));
  // This stays a reference into the static in only, so the checks on m must come before the next
  // call to text or only.
  const auto& m = only("k: # comment\n  a: 1\n  b.c-d_e:\n");
  ASSERT_EQ(m.type, Value::Type::map);
  ASSERT_EQ(m.map.size(), 2u);
  EXPECT_EQ(m.map[0].second, "1");
  EXPECT_EQ(m.map[1].first, "b.c-d_e");
  EXPECT_FALSE(m.map[1].second.has_value());
  EXPECT_EQ(text("x: \"x\" # note\n"), "x");
  EXPECT_EQ(text("x: 'it''s'\n"), "it's");
  // The two escapes are a surrogate pair and join into one character, U+1F600, of four UTF-8
  // bytes.
  EXPECT_EQ(text("x: \"\\ud83d\\ude00\"\n"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(text("x: \"a\\/\\\\\\\"\\n\\t\\r\\0\\u00e9\"\n"), std::string("a/\\\"\n\t\r\0\xC3\xA9", 10));
  // An absent value differs from an empty one: plain null, `~`, nothing and a lone comment give no
  // text, while the quoted 'null' and "" further down do.
  EXPECT_FALSE(text("x: null\n"));
  EXPECT_FALSE(text("x: ~\n"));
  EXPECT_FALSE(text("x:\n"));
  EXPECT_FALSE(text("x:\n  # only a comment\n"));
  EXPECT_EQ(text("x: 'null'\n"), "null");
  EXPECT_EQ(text("x: \"\"\n"), "");
  // A `#` begins a comment after a space, but is ordinary text inside a word.
  EXPECT_EQ(text("x: a # b\n"), "a");
  EXPECT_EQ(text("x: a#b\n"), "a#b");
  EXPECT_EQ(text("x: a | b > c\n"), "a | b > c");
  // Continuation lines are joined by single spaces and the blank line vanishes; here `# third` is
  // text, not a comment.
  EXPECT_EQ(text("x: first\n  second\n\n  # third\n"), "first second # third");
  // Folding joins neighbouring lines with a space and turns the blank line into a newline. `>-`
  // then drops the final newline, and `|` keeps the line breaks as written.
  EXPECT_EQ(text("x: >\n  a\n  b\n\n  c\n"), "a b\nc\n");
  EXPECT_EQ(text("x: >-\n  a\n  b\n\n  c\n"), "a b\nc");
  EXPECT_EQ(text("x: |\n  a\n  b\n\n  c\n"), "a\nb\n\nc\n");
  EXPECT_EQ(text("x: |+ # keep\n  a\n   b\n\n"), "a\n b\n");
  // The first line sets the block's indentation at two, so `b` keeps two extra spaces; with the
  // joining space that makes three.
  EXPECT_EQ(text("x: >\n  a\n    b\n  c\n"), "a   b c\n");
  EXPECT_EQ(text("x: |\n"), "\n");
  auto two = skill_md::parse(fm("# top comment\na: 1\n\nb: 2\n"));
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->entries.size(), 2u);
  EXPECT_EQ(two->entries[1].first, "b");
  EXPECT_EQ(two->body, "body\n");
}

TEST(SkillFields, Checks) {
  auto fields = [](const std::string& folder, const std::string& lines) {
    return skill_md::skill_fields(folder, "---\n" + lines + "---\n# Use\n");
  };
  // The folder matches the name although its case differs. The description is trimmed, a hint of
  // 120 characters is cut to 100, `.PY` is lowered and the unknown key `other` is ignored.
  auto ok = fields("My-Skill",
                   "name: my-skill\ndescription: '  Does things  '\nargument-hint: " + std::string(120, 'h') +
                       "\nuser-invocable: false\nmetadata:\n  pellora-interpreters: .PY=python .ts=tsx\nother: [x]\n");
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->name, "my-skill");
  EXPECT_EQ(ok->description, "Does things");
  EXPECT_EQ(ok->argument_hint, std::string(100, 'h'));
  EXPECT_TRUE(ok->model_invocable);
  EXPECT_FALSE(ok->user_invocable);
  EXPECT_EQ(ok->interpreters, (std::map<std::string, std::string>{{".py", "python"}, {".ts", "tsx"}}));
  EXPECT_EQ(ok->body, "# Use\n");

  // The name's form is checked before it is compared with the folder: the 62-character name in
  // folder `x` gives bad_name, not name_mismatch. Booleans must be lower case, and so must
  // `python`, though an extension may be written in capitals.
  struct Case {
    std::string folder, lines, code, message;
  } cases[] = {
      {"a", "name: [a]\ndescription: d\n", "invalid_frontmatter", "name must be text"},
      {"a", "name: ab\ndescription:\n  - d\n", "invalid_frontmatter", "description must be text"},
      {"ab", "name: ab\n", "missing_field", ""},
      {"ab", "name: ab\ndescription: ~\n", "missing_field", ""},
      {"ab", "name: '  '\ndescription: d\n", "missing_field", ""},
      {"my-skill", "name: My-skill\ndescription: d\n", "bad_name", ""},
      {"a", "name: a\ndescription: d\n", "bad_name", ""},
      {"-a", "name: -a\ndescription: d\n", "bad_name", ""},
      {"a-", "name: a-\ndescription: d\n", "bad_name", ""},
      {"a--b", "name: a--b\ndescription: d\n", "bad_name", ""},
      {"x", "name: a" + std::string(61, 'b') + "\ndescription: d\n", "bad_name", ""},
      {"c", "name: a-b\ndescription: d\n", "name_mismatch", ""},
      {"ab", "name: ab\ndescription: " + std::string(1025, 'd') + "\n", "description_too_long", ""},
      {"ab", "name: ab\ndescription: d\ndisable-model-invocation: True\n", "invalid_frontmatter",
       "disable-model-invocation must be true or false"},
      {"ab", "name: ab\ndescription: d\nuser-invocable: [true]\n", "invalid_frontmatter",
       "user-invocable must be true or false"},
      {"ab", "name: ab\ndescription: d\nargument-hint:\n  a: b\n", "invalid_frontmatter", "argument-hint must be text"},
      {"ab", "name: ab\ndescription: d\nmetadata: x\n", "invalid_frontmatter", "metadata must be a map"},
      {"ab", "name: ab\ndescription: d\nmetadata: [x]\n", "invalid_frontmatter", "metadata must be a map"},
      {"ab", "name: ab\ndescription: d\nmetadata:\n  pellora-interpreters: .py=Python\n", "invalid_frontmatter",
       "pellora-interpreters: \".py=Python\""},
      {"ab", "name: ab\ndescription: d\nmetadata:\n  pellora-interpreters: .toolongext=bash\n", "invalid_frontmatter",
       "pellora-interpreters: \".toolongext=bash\""},
      {"ab", "name: ab\ndescription: d\nmetadata:\n  pellora-interpreters: py=python\n", "invalid_frontmatter",
       "pellora-interpreters: \"py=python\""},
      {"ab", "name: ab\ndescription: d\nmetadata:\n  pellora-interpreters: .py=python .PY=uv\n", "invalid_frontmatter",
       "pellora-interpreters: \".PY=uv\""},
      {"ab", "name: ab\ndescription: d\nmetadata:\n  pellora-interpreters: .sh\n", "invalid_frontmatter",
       "pellora-interpreters: \".sh\""},
  };
  for (const auto& c : cases) {
    auto got = fields(c.folder, c.lines);
    // An accepted case ends the test here, since there would be no error to read.
    ASSERT_FALSE(got.has_value()) << c.lines;
    EXPECT_EQ(got.error().code, c.code) << c.lines;
    EXPECT_EQ(got.error().message, c.message) << c.lines;
  }
  // Together with the table this fixes the upper bounds: names of 61 characters pass and 62 fail,
  // descriptions of 1024 pass and 1025 fail.
  EXPECT_TRUE(fields("a" + std::string(60, 'b'), "name: a" + std::string(60, 'b') + "\ndescription: d\n").has_value());
  // `metadata:` without a value counts as absent, while `metadata: x` is refused as not being a
  // map.
  EXPECT_TRUE(fields("ab", "name: ab\ndescription: " + std::string(1024, 'd') + "\nmetadata:\n").has_value());
}
