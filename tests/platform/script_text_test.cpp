#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/script_text.hpp"
#include "platform/text.hpp"

using platform::script_text::append_json;

namespace {

std::string written(std::string_view json, bool quoted) {
  std::string out = "x";
  append_json(out, json, quoted);
  return out.substr(1);
}

// What a single-quoted script string literal holds: its escapes undone.
std::string unquote(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    char e = s[++i];
    if (e != 'u') {
      out += e;
      continue;
    }
    unsigned u = *platform::text::hex4(s.substr(i + 1, 4));
    i += 4;
    if (u >= 0xD800 && u < 0xDC00) {
      unsigned lo = *platform::text::hex4(s.substr(i + 3, 4));
      i += 6;
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    }
    platform::text::append_utf8(out, static_cast<char32_t>(u));
  }
  return out;
}

}  // namespace

TEST(ScriptText, MostlyAsciiTextGetsEscapesAndOtherTextStaysAsItIs) {
  struct Case {
    std::string json;
    bool quoted;
    std::string out;
  } cases[] = {
      {R"({"text":"plain"})", false, R"({"text":"plain"})"},
      {R"({"text":"caf\u00e9 in the long sentence"})", false, R"({"text":"caf\u00e9 in the long sentence"})"},
      {"{\"text\":\"caf\xC3\xA9 and \xE4\xB8\xAD in a long sentence\"}", false,
       R"({"text":"caf\u00e9 and \u4e2d in a long sentence"})"},
      {"{\"t\xC3\xA9\":\"a long enough value \xF0\x9F\x98\x80 here\"}", false,
       R"({"t\u00e9":"a long enough value \ud83d\ude00 here"})"},
      // Mostly CJK: escapes would make it longer than the two-byte form.
      {"[\"\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87\"]", false, "[\"\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87\"]"},
      {R"(["it's a \"quote\" \\ here"])", true, R"(["it\'s a \\"quote\\" \\\\ here"])"},
      {"[\"it's caf\xC3\xA9 in a sentence\"]", true, R"(["it\'s caf\u00e9 in a sentence"])"},
      {"[\"\xE4\xB8\xAD'\xE6\x96\x87\"]", true, "[\"\xE4\xB8\xAD\\'\xE6\x96\x87\"]"},
  };
  for (const auto& c : cases) {
    auto out = written(c.json, c.quoted);
    EXPECT_EQ(out, c.out) << c.json;
    // The page reads the same values either way.
    auto read = c.quoted ? unquote(out) : out;
    EXPECT_EQ(nlohmann::json::parse(read), nlohmann::json::parse(c.json)) << c.json;
  }
}
