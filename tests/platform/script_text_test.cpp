/*
 * Checks that JSON appended to a script text keeps its values while its non-ASCII characters are
 * written as escapes where that makes the text shorter, and that malformed bytes go through
 * unchanged.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/script_text.hpp"

using platform::script_text::append_json;

// The third case has 40 characters: 80 bytes in two-byte form, but 50 with two six-byte escapes,
// so it is escaped. The CJK case has 8: 16 bytes against 28, so it stays.
TEST(ScriptText, MostlyAsciiTextGetsEscapesAndOtherTextStaysAsItIs) {
  struct Case {
    std::string json, out;
  } cases[] = {
      {R"({"text":"plain"})", R"({"text":"plain"})"},
      {R"({"text":"caf\u00e9 in a sentence"})", R"({"text":"caf\u00e9 in a sentence"})"},
      {"{\"text\":\"caf\xC3\xA9 and \xE4\xB8\xAD in a long sentence\"}",
       R"({"text":"caf\u00e9 and \u4e2d in a long sentence"})"},
      {"{\"t\xC3\xA9\":\"a long enough value \xF0\x9F\x98\x80 here, \\\"quoted\\\" \\\\\"}",
       R"({"t\u00e9":"a long enough value \ud83d\ude00 here, \"quoted\" \\"})"},
      {"[\"\xE2\x80\xA8 and \xE2\x80\xA9 in a line\"]", R"(["\u2028 and \u2029 in a line"])"},
      // Mostly CJK: escapes would make it longer than the two-byte form.
      {"[\"\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87\"]", "[\"\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87\"]"},
  };
  for (const auto& c : cases) {
    // Text already in the string shows that append_json adds to it; substr(3) skips it again.
    std::string out = "[1,";
    append_json(out, c.json);
    EXPECT_EQ(out.substr(3), c.out) << c.json;
    // The page reads the same values either way.
    EXPECT_EQ(nlohmann::json::parse(out.substr(3)), nlohmann::json::parse(c.json)) << c.json;
  }
}

TEST(ScriptText, BytesThatAreNotUtf8PassAsTheyCame) {
  std::string out;
  append_json(out, "[\"a long sentence with caf\xC3\xA9, \xED\xA0\x80 and a cut \xE4\xB8\"]");
  EXPECT_EQ(out, "[\"a long sentence with caf\\u00e9, \xED\xA0\x80 and a cut \xE4\xB8\"]");
}
