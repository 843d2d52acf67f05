/*
 * Pins down the JSON value type by the exact text it writes and the texts it accepts. Most checks
 * parse a text, perhaps edit the value, write it back and compare the result byte for byte, so
 * layout, number form and member order are all part of the contract. The parser's refusals and its
 * nesting limit are checked directly on Json::parse.
 */
#include "platform/json_value.hpp"

#include <gtest/gtest.h>

using local_files::Json;

namespace {

// A text that fails to parse is recorded as a test failure and the test goes on with a default
// value, so this suits valid input only.
Json parsed(std::string_view text) {
  auto j = Json::parse(text);
  EXPECT_TRUE(j.has_value()) << text << ": " << (j ? "" : j.error());
  return j ? *j : Json();
}

// Starts at indentation level 0. Unlike file_text, write adds no newline at the end.
std::string written(const Json& j) {
  std::string out;
  j.write(0, out);
  return out;
}

}  // namespace

TEST(JsonWrite, TenLineExample) {
  Json root = Json::object();
  root.set("version", 1);
  Json entry = Json::object();
  entry.set("org", "a");
  entry.set("at", 5);
  root.set("approved", Json(Json::Array{entry}));
  root.set("empty", Json::array());
  EXPECT_EQ(root.file_text(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"approved\": [\n"
            "    {\n"
            "      \"org\": \"a\",\n"
            "      \"at\": 5\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": []\n"
            "}\n");
  // An empty object or array stays on one line, with no line break between its brackets.
  EXPECT_EQ(Json::object().file_text(), "{}\n");
  EXPECT_EQ(written(parsed("{\"a\": [1, [2, {}]], \"b\": {\"c\": null}}")),
            "{\n  \"a\": [\n    1,\n    [\n      2,\n      {}\n    ]\n  ],\n  \"b\": {\n    \"c\": null\n  }\n}");
  EXPECT_EQ(written(parsed("[true,false,null,\"\"]")), "[\n  true,\n  false,\n  null,\n  \"\"\n]");
}

TEST(JsonWrite, Numbers) {
  // Whole numbers are exact from -9223372036854775808 to 18446744073709551615; one step beyond
  // either end turns into a floating value. Floating values keep a mark of their kind: 1e2 is
  // written 100.0, and the exponent form begins at 1e16, since 1e15 is still written out. -0 is
  // the integer 0, while -0.0 keeps its sign. Too small a number, 1e-400, becomes 0.0, but 1e400
  // is refused by the parser.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"1e16", "1e+16"},
      {"1e15", "1000000000000000.0"},
      {"0.000001", "1e-6"},
      {"0.00001", "0.00001"},
      {"0.00015", "0.00015"},
      {"1.5e-7", "1.5e-7"},
      {"12.5", "12.5"},
      {"-7", "-7"},
      {"-7.25", "-7.25"},
      {"0", "0"},
      {"-0", "0"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"123456789012345678e-3", "123456789012345.67"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"1e-400", "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(parsed(c.in)), c.out) << c.in;
}

TEST(JsonWrite, Strings) {
  EXPECT_EQ(written(Json("a\"b\\c\td\x01")), R"("a\"b\\c\td\u0001")");
  // Control characters without a short escape get four lower-case hex digits; DEL (7f) and the
  // slash are written as they are.
  EXPECT_EQ(written(Json("\b\f\n\r\x1f\x7f/")), "\"\\b\\f\\n\\r\\u001f\x7f/\"");
  EXPECT_EQ(written(Json("caf\xC3\xA9 \xF0\x9F\x98\x80")), "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"");
  // Escapes are decoded on parsing and not restored on writing: the surrogate pair becomes one
  // four-byte UTF-8 character.
  EXPECT_EQ(written(parsed(R"("\u00e9\ud83d\ude00\/")")), "\"\xC3\xA9\xF0\x9F\x98\x80/\"");
  Json key = Json::object();
  // Keys are escaped by the same rules as string values.
  key.set("k\"\n", 1);
  EXPECT_EQ(written(key), "{\n  \"k\\\"\\n\": 1\n}");
}

TEST(JsonParse, KindsDuplicatesAndErrors) {
  // The last value wins but keeps the first one's place, so a is 3 and still stands before b.
  auto dup = parsed(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_TRUE(dup.had_duplicates());
  EXPECT_EQ(written(dup), "{\n  \"a\": 3,\n  \"b\": 2\n}");
  // The same key at another depth is no duplicate.
  EXPECT_FALSE(parsed(R"({"a": {"a": 1}})").had_duplicates());
  EXPECT_EQ(parsed("1").unsigned_int(), 1u);
  // The kind decides, not the value: 1.0 is a floating number and so has no unsigned integer.
  EXPECT_FALSE(parsed("1.0").unsigned_int());
  EXPECT_FALSE(parsed("-1").unsigned_int());
  EXPECT_TRUE(parsed(" \t\r\n{}\n ").is_object());

  // Each text must be refused whole. Half a surrogate pair, broken UTF-8 and a leading byte order
  // mark are among them; edit_json does accept a file that starts with that mark.
  for (const char* bad : {"", " ", "{", "[1,]", "{\"a\":1,}", "01", "1.", ".5", "+1", "-", "1e", "tru", "nul",
                          "\"\\x\"", "\"a", "\"\x01\"", "\"\\ud800\"", "\"\\udc00\"", "1 2", "{1: 2}", "[1 2]",
                          "1e400", "-1e400", "\"\xC3\"", "'a'", "NaN", "\xEF\xBB\xBF{}"}) {
    auto j = Json::parse(bad);
    EXPECT_FALSE(j.has_value()) << bad;
  }
  // A NUL byte ends nothing: after the value it is text after it, inside a string a control character.
  for (std::string_view bad : {std::string_view("{}\0{}", 5), std::string_view("[\"a\0\"]", 6)})
    EXPECT_FALSE(Json::parse(bad).has_value());
  // Lines and columns count from 1: on the second line two spaces, the quoted key, the colon and a
  // space take columns 1 to 7, so x is at 8.
  auto err = Json::parse("{\n  \"a\": x\n}");
  ASSERT_FALSE(err.has_value());
  EXPECT_NE(err.error().find("line 2, column 8"), std::string::npos) << err.error();

  auto nest = [](int n) { return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']'); };
  // 127 open brackets are the deepest nesting accepted; the 128th is refused.
  EXPECT_TRUE(Json::parse(nest(127)).has_value());
  EXPECT_FALSE(Json::parse(nest(128)).has_value());
  EXPECT_FALSE(Json::parse(nest(100000)).has_value());  // refused, not a stack overflow
  std::string objs;
  for (int i = 0; i < 127; ++i) objs += "{\"a\":";
  // The number inside the innermost object adds no level, so 127 objects around it still pass.
  objs += "1" + std::string(127, '}');
  EXPECT_TRUE(Json::parse(objs).has_value());
}

TEST(JsonValue, EqualityAndEditing) {
  // An integer and a floating number differ even when their values are equal.
  EXPECT_FALSE(parsed("1") == parsed("1.0"));
  EXPECT_TRUE(parsed("0.0") == parsed("-0.0"));
  EXPECT_TRUE(parsed("1e2") == parsed("100.0"));
  // Member order is part of equality, as it is of the written text.
  EXPECT_FALSE(parsed(R"({"a":1,"b":2})") == parsed(R"({"b":2,"a":1})"));
  EXPECT_TRUE(parsed(R"({"a":[1,"x"]})") == parsed(R"({ "a" : [ 1 , "x" ] })"));
  EXPECT_FALSE(parsed("[1]") == parsed("[1,1]"));
  EXPECT_FALSE(parsed("-1") == parsed("1"));

  Json o = parsed(R"({"a": 1, "s": "text", "b": 2})");
  const Json copy = o;
  o.set("a", 1);
  EXPECT_TRUE(o == copy);  // an equal value changes nothing
  o.set("a", 5);
  // A new key goes to the end, while setting an existing one leaves it in its place.
  o.set("z", true);
  EXPECT_EQ(written(o), "{\n  \"a\": 5,\n  \"s\": \"text\",\n  \"b\": 2,\n  \"z\": true\n}");
  o.child("s").set("k", "v");  // a string member becomes an object in place
  EXPECT_EQ(written(o), "{\n  \"a\": 5,\n  \"s\": {\n    \"k\": \"v\"\n  },\n  \"b\": 2,\n  \"z\": true\n}");
  o.child("new");
  EXPECT_TRUE(o.find("new")->is_object());
  o.remove("a");
  // Removing a key that is not there does nothing.
  o.remove("missing");
  EXPECT_EQ(o.members()->front().first, "s");

  // set and child turn a value that is not an object into an empty one first, dropping the number
  // or string it held.
  Json n = Json(3);
  n.set("x", 1);
  EXPECT_EQ(written(n), "{\n  \"x\": 1\n}");
  Json m = Json("str");
  m.child("c");
  EXPECT_EQ(written(m), "{\n  \"c\": {}\n}");

  EXPECT_EQ(written(Json::string_list({"b", "a"})), "[\n  \"b\",\n  \"a\"\n]");
  // Takes the strings at the top level and skips everything else; the nested array is not opened.
  EXPECT_EQ(parsed(R"(["a", 1, null, "b", ["c"]])").strings(), (std::vector<std::string>{"a", "b"}));
}
