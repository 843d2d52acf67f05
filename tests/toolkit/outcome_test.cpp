#include "toolkit/outcome.hpp"

#include <gtest/gtest.h>

#include "platform/text.hpp"

using namespace client_calls;
using platform::Value;

TEST(Outcome, JsonForms) {
  EXPECT_EQ(Outcome::of(nullptr).to_json().dump(), R"({"ok":true,"value":null})");
  // Members in key order, like every JSON object the program writes.
  EXPECT_EQ(refused("x").to_json().dump(), R"({"error":{"kind":"refused","message":"x"},"ok":false})");
  EXPECT_EQ(failed("y").to_json().dump(), R"({"error":{"kind":"failed","message":"y"},"ok":false})");
  EXPECT_EQ(outcome_err(Outcome::of(Value(3))), "");
  EXPECT_EQ(outcome_err(failed("broke")), "broke");
}

TEST(Outcome, TextOnlyTakesStrings) {
  auto args = Value::parse(R"({"path":5,"name":"n","none":null})");
  EXPECT_EQ(text(args, "path"), "");
  EXPECT_EQ(text(args, "missing"), "");
  EXPECT_EQ(text(args, "none"), "");
  EXPECT_EQ(text(args, "name"), "n");
  EXPECT_EQ(text(Value::array(), "name"), "");
}

TEST(Outcome, BinaryLooksAtFirst8000Bytes) {
  EXPECT_FALSE(binary("plain text"));
  EXPECT_TRUE(binary(std::string("a\0b", 3)));
  std::string late(8000, 'a');
  late += '\0';
  EXPECT_FALSE(binary(late));
  late[7999] = '\0';
  EXPECT_TRUE(binary(late));
}

TEST(JsonChars, MatchesTheWrittenText) {
  EXPECT_EQ(json_chars(Value::parse(R"({"a": [1, "x\n"]})")), 17u);
  // Every kind of value against the text nlohmann writes with ", " and ": "
  // (its indent-free writer uses "," and ":", so one space is added per separator).
  const char* cases[] = {
      "null", "true", "false", "0", "-12", "1.5", "[]", "{}", R"("")", R"("\"\\\b\f\n\r\t")", R"("\u0001\u001f")",
      R"({"b": {"c": [true, false, null]}, "a": "é€😀"})", R"([[], {}, [1, [2, [3]]]])"};
  for (const char* c : cases) {
    Value v = Value::parse(c);
    std::string written = v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    std::size_t separators = 0;
    bool in_string = false, escaped = false;
    for (char ch : written) {
      if (in_string) {
        if (escaped) escaped = false;
        else if (ch == '\\') escaped = true;
        else if (ch == '"') in_string = false;
        continue;
      }
      if (ch == '"') in_string = true;
      if (ch == ',' || ch == ':') ++separators;
    }
    EXPECT_EQ(json_chars(v), platform::text::chars(written) + separators) << c;
  }
  EXPECT_EQ(json_chars(platform::Sorted::parse(R"({"a": [1, "x\n"]})")), 17u);
}

TEST(Cut, CountsCharactersNotBytes) {
  EXPECT_EQ(cut("0123456789", 10), "0123456789");
  EXPECT_EQ(cut("0123456789", 4), "0123… [cut: 6 more characters]");
  EXPECT_EQ(cut("ééééé", 2), "éé… [cut: 3 more characters]");
  EXPECT_EQ(cut("", 0), "");
}

TEST(Fitting, StopsAtTheFirstMisfit) {
  Fitting f;
  f.budget = 10;
  EXPECT_TRUE(f.push(Value("abcdef")));
  EXPECT_EQ(f.budget, 0u);
  EXPECT_FALSE(f.push(Value(1)));
  EXPECT_TRUE(f.truncated);
  EXPECT_EQ(f.items.size(), 1u);

  Fitting g;
  g.budget = 20;
  EXPECT_FALSE(g.push(Value(std::string(30, 'x'))));
  EXPECT_FALSE(g.push(Value(1)));  // a smaller value after a misfit is refused too
  EXPECT_TRUE(g.items.empty());
}

TEST(Secret, Names) {
  for (const char* n : {".ENV", ".env", "prod.env", ".env.local", "server.PEM", ".pem", "id_ed25519.pub", ".npmrc",
                        "a.key", "x.p12", "store.jks", "k.keystore", "id_rsa", ".htpasswd", ".netrc", ".pypirc", "k.p8"})
    EXPECT_TRUE(secret(n)) << n;
  for (const char* n : {".env.example", ".env.dist", ".env.sample", ".env.TEMPLATE", ".envrc", "x.env.local", "keys.txt",
                        "id_ed", "README.md", "pem", "env"})
    EXPECT_FALSE(secret(n)) << n;
}
