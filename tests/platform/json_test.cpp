/*
 * Holds the fast reader, SortedText, to the results of the slower parse_outside: both must accept
 * the same texts and produce the same compact output. Fixed texts, random documents and extreme
 * nesting go through both. One reader serves many texts in a row, so anything left over from an
 * earlier text would show up as a difference.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/json.hpp"

using namespace platform;

namespace {

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// What the fast reader must give: the slow reader's compact text, or its refusal.
std::expected<std::string, std::string> slow(std::string_view text) {
  auto v = parse_outside(text);
  if (!v) return std::unexpected(v.error());
  return v->dump();
}

}  // namespace

TEST(OutsideJson, FastSortedTextIsTheParsedValuesText) {
  using namespace std::string_literals;
  // The numbers lie on both sides of the 64-bit integer limits, and the last rows are mostly
  // malformed. No outcome is written down here, as the slow reader supplies it.
  const std::string cases[] = {
      R"({"b":1,"a":{"d":[true,false,null],"c":"x"}})",
      R"({"k":1,"k":2,"a":0})",  // the later of two equal keys wins
      R"({"z":{"k":[1],"k":{"y":1,"x":2}},"k":3})",
      R"(["\"\\\/\b\f\n\r\t\u0001\u001f\u007f\u00e9\ud83d\ude00", "é", "\u0000"])",
      R"([0,-0,-5,5,9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616])",
      R"([-9223372036854775808,-9223372036854775809,1.5,-0.0,0.1,1e2,1E400,-1e-400,2.5e-308,123456789012345678901234567890])",
      "\xEF\xBB\xBF{\"bom\":1}",
      " \t\r\n{ \"a\" : [ 1 , 2 ] } \n",
      "\"top\"", "42", "null", "true", "[]", "{}",
      R"({"a":1,})", R"([1,])", R"({"a")", "", " ", "nul", R"("\ud800")", R"("\udc00x")",
      "[1]x", "{\"a\":\"\x01\"}", "\"\xC3\x28\"", "01", "1.", ".5", "+1", "[1] [2]",
  };
  SortedText reader;
  for (const auto& text : cases) {
    auto want = slow(text);
    auto got = reader.read(text);
    // Accepting or refusing has to agree; the wording of the two refusals is not compared.
    ASSERT_EQ(got.has_value(), want.has_value()) << text << " -> " << (want ? *want : want.error());
    if (want) EXPECT_EQ(*got, *want) << text;
  }
}

TEST(OutsideJson, FastSortedTextMatchesOnRandomDocuments) {
  // The fixed seed yields the same documents on every run, so a failure can be repeated.
  std::mt19937 rng(12);
  const char* atoms[] = {"0", "-1", "3.25", "1e3", "true", "null", "\"a\"", "\"\\u00e9\\n\"", "\"b\"", "-0.0"};
  const char* keys[] = {"\"a\"", "\"b\"", "\"ab\"", "\"\"", "\"\\u0061\"", "\"B\""};
  std::function<std::string(int)> gen = [&](int depth) -> std::string {
    int pick = static_cast<int>(rng() % 4);
    // 0 gives an atom, 1 an array, 2 and 3 an object. Below depth 4 an atom is forced, which ends
    // the recursion.
    if (depth > 4 || pick == 0) return atoms[rng() % std::size(atoms)];
    std::string out = pick == 1 ? "[" : "{";
    int n = static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) {
      if (i) out += ',';
      if (pick != 1) out += std::string(keys[rng() % std::size(keys)]) + ":";
      out += gen(depth + 1);
    }
    return out + (pick == 1 ? "]" : "}");
  };
  SortedText reader;
  for (int i = 0; i < 500; ++i) {
    auto text = gen(0);
    auto want = slow(text);
    ASSERT_TRUE(want) << text;
    EXPECT_EQ(reader.read(text), *want) << text;
  }
}

TEST(OutsideJson, DeepNestingAndNulBytesAreRefusedByEveryReader) {
  // The limit is inclusive, and brackets in a string do not count, even after an escaped quote.
  // Texts with a NUL carry their length, since a plain literal would end at the NUL.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(MAX_DEPTH), true},
      {nested(MAX_DEPTH + 1), false},
      {nested(100000), false},
      {std::string(200000, '{'), false},
      {"[" + std::string(MAX_DEPTH + 5, '"') + "]", false},  // not JSON either way
      {"[\"" + std::string(MAX_DEPTH + 5, '[') + "\"]", true},  // brackets inside a string are text
      {"[\"\\\"" + std::string(MAX_DEPTH + 5, '[') + "\"]", true},
      {std::string("{\"v\":1}\0{\"w\":2}", 15), false},
      {std::string("{\"type\":\"message_done\"}\0", 25), false},
      {std::string("[\"a\0b\"]", 7), false},
  };
  SortedText reader;
  for (const auto& c : cases) {
    // Keeps a failure message from printing up to 200000 brackets.
    auto label = c.text.substr(0, 40);
    EXPECT_EQ(parse_outside(c.text).has_value(), c.ok) << label;
    EXPECT_EQ(parse_outside_ordered(c.text).has_value(), c.ok) << label;
    auto fast = reader.read(c.text);
    EXPECT_EQ(fast.has_value(), c.ok) << label;
    if (c.ok) EXPECT_EQ(*fast, parse_outside(c.text)->dump());
  }
  EXPECT_EQ(parse_outside(nested(100000)).error(), "JSON nested deeper than 1000 levels");
  EXPECT_EQ(parse_outside(std::string("{}\0", 3)).error(), "JSON text holding a NUL byte");
  EXPECT_TRUE(parse_outside("[1,").error().starts_with("[json.exception.parse_error.101]"));
}

TEST(OutsideJson, TopMembersOfTheLastText) {
  SortedText reader;
  ASSERT_TRUE(reader.read(R"({"type":"a","type":"turn_start","n":1,"turn_id":"t1"})"));
  EXPECT_TRUE(reader.top_is_object());
  // The later of two equal keys wins. A member that is not a string answers like a missing one.
  EXPECT_EQ(reader.top_string("type"), "turn_start");
  EXPECT_EQ(reader.top_string("turn_id"), "t1");
  EXPECT_EQ(reader.top_string("n"), std::nullopt);
  EXPECT_EQ(reader.top_string("missing"), std::nullopt);
  // A big number sends the text down the slow path: the same answers.
  ASSERT_TRUE(reader.read(R"({"type":"x","n":123456789012345678901234567890})"));
  EXPECT_EQ(reader.top_string("type"), "x");
  ASSERT_TRUE(reader.read(R"(["type"])"));
  // The answers belong to the latest text, so nothing of the earlier objects may remain.
  EXPECT_FALSE(reader.top_is_object());
  EXPECT_EQ(reader.top_string("type"), std::nullopt);
}
