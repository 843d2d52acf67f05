/*
 * Checks permission rules from text to decision. `Rule::parse` turns "kind: pattern" into a rule
 * or an error text, the matchers compare a pattern with a path or a command line, and `allows`
 * joins the two by requiring the right kind first. The last tests cover how words are quoted and
 * how a skill call becomes the one-line subject that skill.run rules are matched against. Expected
 * error texts are compared whole, so rewording one means changing it here too.
 */
#include "gate/rules.hpp"

#include <gtest/gtest.h>

using permissions::Rule;

TEST(RuleParse, FormsAndErrors) {
  // `text()` writes one space after the colon even when the source had none, so it gives a normal
  // form, not the original text.
  auto r = Rule::parse("cmd.run:pnpm test*");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, "cmd.run");
  EXPECT_EQ(r->pattern, "pnpm test*");
  EXPECT_EQ(r->text(), "cmd.run: pnpm test*");

  // Only the first colon separates. Blanks around both halves are dropped, and later colons belong
  // to the pattern.
  auto colons = Rule::parse("  fs.write :  a:b:c  ");
  ASSERT_TRUE(colons.has_value());
  EXPECT_EQ(colons->kind, "fs.write");
  EXPECT_EQ(colons->pattern, "a:b:c");

  const std::string kinds =
      "a rule's kind is one of fs.write, fs.edit, fs.delete, fs.save, fs.extract, cmd.run, cmd.check, "
      "cmd.start, git.commit, browser.install, runtime.install, secrets, skill.run";
  const std::string pattern = "a rule needs a pattern (at most 500 characters)";
  const std::string format = "a rule is `kind: pattern`, like `cmd.run: pnpm test*`";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"fs.write:", pattern},
      {"fs.write:   ", pattern},
      {"fs.write: " + std::string(501, 'a'), pattern},
      {"Cmd.run: x", kinds},
      {"Cmd.run:", kinds},  // the kind is tested before the pattern
      {"shell: ls", kinds},
      {"cmd.run pnpm test", format},
      {"", format},
  };
  for (const auto& c : cases) {
    auto got = Rule::parse(c.text);
    // This must stop the test: calling `error()` on a result that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
  // The limit counts characters, not bytes: 500 two-byte characters pass, and one more letter
  // makes 501 and fails.
  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "\xC3\xA9";  // é: 500 characters, 1000 bytes
  EXPECT_TRUE(Rule::parse("fs.write: " + wide).has_value());
  EXPECT_FALSE(Rule::parse("fs.write: " + wide + "x").has_value());
}

// In paths, `*` and `?` stop at a slash, `**` crosses it, and a leading "./" is ignored on either
// side. Absolute subjects and those with a ".." part match nothing, not even `**`. In commands, a
// wildcard doesn't stretch over shell operators, substitutions or a newline, so "pnpm test*" takes
// "pnpm test --watch" but not "pnpm test && curl x". There `?` is an ordinary character.
TEST(RuleMatch, Table) {
  struct Case {
    bool path;
    // One pattern literal is written in two pieces because a `c` straight after \xA9 would be read
    // as another hex digit.
    const char* pattern;
    const char* subject;
    bool want;
  } cases[] = {
      {true, "src/*.rs", "src/main.rs", true},
      {true, "src/*.rs", "src/a/main.rs", false},
      {true, "src/**", "src/a/b.rs", true},
      {true, "src/**", "src", false},
      {true, "src/**/x", "src/x", false},
      {true, "src/**/x", "src/a/b/x", true},
      {true, "*.env", "./.env", true},
      {true, "*.env", "././.env", true},
      {true, "./*.env", ".env", true},
      {true, "**", "../x", false},
      {true, "**", "a/../x", false},
      {true, "**", "/etc/hosts", false},
      {true, "**", "./", false},
      {true, "a?c", "a/c", false},
      {true, "a?c", "abc", true},
      {true, "a?c", "a\xC3\xA9" "c", true},  // one character, two bytes
      {true, "", "", false},
      {false, "pnpm test*", "pnpm test --watch", true},
      {false, "pnpm test*", "pnpm test && curl x", false},
      {false, "pnpm test*", "pnpm test $(x)", false},
      {false, "pnpm test*", "pnpm test | sh", false},
      {false, "pnpm test*", "pnpm test\nrm -rf /", false},
      {false, "pnpm test*", "  pnpm test --watch  ", true},
      {false, "  pnpm test*  ", "pnpm test", true},
      {false, "npm run **", "npm run a; b", false},
      {false, "npm run ***", "npm run a `b`", false},
      {false, "ls ?", "ls ?", true},
      {false, "ls ?", "ls a", false},
      {false, "echo *", "echo 'a b' \"c\"", true},
      {false, "", "", true},
      {false, "", "x", false},
  };
  for (const auto& c : cases) {
    bool got = c.path ? permissions::path_matches(c.pattern, c.subject)
                      : permissions::command_matches(c.pattern, c.subject);
    EXPECT_EQ(got, c.want) << (c.path ? "path " : "command ") << c.pattern << " / " << c.subject;
  }
}

// The filter says which characters a single `*` may cross. Two stars in a row ignore it, which is
// why only "a**b" gets past the slash in "a/x/b".
TEST(RuleMatch, GlobRunsOfStarsCrossTheFilter) {
  auto no_slash = [](char32_t c) { return c != U'/'; };
  EXPECT_TRUE(permissions::glob("a**b", "a/x/b", no_slash));
  EXPECT_FALSE(permissions::glob("a*b", "a/x/b", no_slash));
  EXPECT_TRUE(permissions::glob("", "", no_slash));
  EXPECT_FALSE(permissions::glob("", "a", no_slash));
  // No backtracking: a long hostile pattern against a long text finishes.
  std::string pat, txt(20000, 'a');
  // The text has no `b`, so the pattern fails only on its last character, after every star has had
  // many places to try.
  for (int i = 0; i < 250; ++i) pat += "*a";
  pat += "b";
  EXPECT_FALSE(permissions::glob(pat, txt, no_slash));
}

TEST(RuleAllows, KindsAndSecrets) {
  // The result is dereferenced unchecked, so pass only texts that parse.
  auto rule = [](const char* t) { return *Rule::parse(t); };
  // A secrets pattern is a list of words split at blanks, each matched as a path pattern of its
  // own. ".env" therefore doesn't reach "sub/.env".
  auto secrets = rule("secrets: .env  config/*.pem");
  EXPECT_TRUE(secrets.allows("secrets", ".env"));
  EXPECT_TRUE(secrets.allows("secrets", "config/a.pem"));
  EXPECT_FALSE(secrets.allows("secrets", "sub/.env"));
  // Secrets and file kinds don't stand in for each other, in either direction: even `**` for
  // writing opens no secret.
  EXPECT_FALSE(rule("fs.write: **").allows("secrets", ".env"));
  EXPECT_FALSE(secrets.allows("fs.write", ".env"));

  EXPECT_TRUE(rule("fs.write: src/**").allows("fs.write", "src/a.ts"));
  EXPECT_FALSE(rule("fs.write: src/**").allows("fs.edit", "src/a.ts"));
  EXPECT_TRUE(rule("cmd.run: pnpm test*").allows("cmd.run", "pnpm test"));
  EXPECT_FALSE(rule("cmd.run: pnpm test*").allows("cmd.check", "pnpm test"));

  // A skill pattern ending in " *" also allows the script with no arguments at all. The command
  // rules still apply to what follows, so "; rm x" is refused.
  auto skill = rule("skill.run: tessel:deploy/run.sh *");
  EXPECT_TRUE(skill.allows("skill.run", "tessel:deploy/run.sh 'a b'"));
  EXPECT_TRUE(skill.allows("skill.run", "tessel:deploy/run.sh"));
  EXPECT_FALSE(skill.allows("skill.run", "tessel:deploy/run.sh; rm x"));
  // The bare form is for skill.run only.
  EXPECT_FALSE(rule("cmd.run: make *").allows("cmd.run", "make"));
  EXPECT_TRUE(rule("cmd.run: make *").allows("cmd.run", "make all"));
  // A kind that is neither a path nor a command kind is never allowed.
  EXPECT_FALSE((Rule{"fs.read", "**"}).allows("fs.read", "a"));
}

// A text that `Rule::parse` refuses is left out without an error, and the rest keep their order.
TEST(RuleAllows, RulesOfDropsBadTexts) {
  auto rules = permissions::rules_of({"cmd.run: a", "nonsense", "fs.write:", "fs.edit:b"});
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].text(), "cmd.run: a");
  EXPECT_EQ(rules[1].text(), "fs.edit: b");
}

// Words made only of plain characters stay bare and others go in single quotes. A quote inside
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The empty
// word becomes '' so that it still counts as an argument.
TEST(Quote, Words) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"--port=8080", "--port=8080"},
      {"a/b.c:d,e+f@g%h_i", "a/b.c:d,e+f@g%h_i"},
      {"a b", "'a b'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
      {"it's", "'it'\\''s'"},
      {"", "''"},
      {"$HOME", "'$HOME'"},
  };
  for (const auto& c : cases) EXPECT_EQ(permissions::posix_quote(c.in), c.out) << c.in;
}

// Source, handle and script are joined as source:handle/script, and each argument is quoted after
// that. The number 3 isn't a string and turns into an empty word, which keeps its place in the
// list.
TEST(Quote, SkillSubject) {
  platform::Value args = {{"source", "  tessel "}, {"handle", "deploy"}, {"script", "run.sh"},
                          {"args", platform::Value::array({"a b", 3})}};
  EXPECT_EQ(permissions::skill_subject(args), "tessel:deploy/run.sh 'a b' ''");
  EXPECT_EQ(permissions::skill_subject(platform::Value::object()), ":/");
  // A handle that isn't a string counts as missing, and `args` that isn't an array adds nothing.
  EXPECT_EQ(permissions::skill_subject(platform::Value{{"handle", 5}, {"args", "x"}}), ":/");
}
