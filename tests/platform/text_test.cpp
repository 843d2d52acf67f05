/*
 * Checks the UTF-8 helpers on exact byte strings: repair and validation, white space, character
 * counts and boundaries, splitting and decoding. Inputs are spelled as byte escapes, so the
 * expectations don't depend on how the source is encoded.
 */
#include <gtest/gtest.h>

#include "platform/text.hpp"

using namespace platform::text;

namespace {
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}

TEST(Text, LossyGivesOneReplacementPerMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\x80" "b", "a" + R + "b"},
      {"\xE2\x82", R},                       // a truncated 3-byte sequence is one subpart
      {"\xE2\x82" "a", R + "a"},
      {"\xF0\x9F\x98", R},                   // truncated 4-byte sequence
      {"\xC0\xAF", R + R},                   // overlong lead: each byte on its own
      {"\xED\xA0\x80", R + R + R},           // a surrogate: the second byte is out of range
      {"\xF4\x90\x80\x80", R + R + R + R},   // above U+10FFFF
      {"\xFF\xFE", R + R},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out) << c.in;
    // Valid text is exactly the text lossy() leaves alone. This shortcut holds because no input in
    // the table contains U+FFFD itself.
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, WhiteSpaceIsUnicodeWhiteSpace) {
  for (char32_t c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u,
                     0x2029u, 0x202Fu, 0x205Fu, 0x3000u})
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {0x200Bu, 0xFEFFu, 0x180Eu, 0x61u, 0u})
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  EXPECT_EQ(trim("\xE3\x80\x80 a b\xC2\xA0\n"), "a b");
  // The literal is split because the letter a is a hex digit and would be read as part of the
  // escape before it.
  EXPECT_EQ(trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is not white space
  EXPECT_EQ(split_white("  a\tb\xE2\x80\xA8" "c "), (std::vector<std::string_view>{"a", "b", "c"}));
}

TEST(Text, CharactersAreScalarValues) {
  EXPECT_EQ(chars("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(first_chars("a\xC3\xA9\xF0\x9F\x98\x80z", 3), "a\xC3\xA9\xF0\x9F\x98\x80");
  std::string s = "a\xF0\x9F\x98\x80";
  // The four-byte character fills offsets 1 to 4, so offset 3 lies inside it: the floor is its
  // first byte, 1, and the ceiling is the end, 5.
  EXPECT_EQ(floor_boundary(s, 3), 1u);
  EXPECT_EQ(ceil_boundary(s, 3), 5u);
}

TEST(Text, SplittingAndDecoding) {
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string_view>{"a", "", "b"}));
  // Empty input gives one empty piece, not an empty list.
  EXPECT_EQ(split("", ','), (std::vector<std::string_view>{""}));
  EXPECT_EQ(path_parts("./a//b/./c/"), (std::vector<std::string>{"a", "b", "c"}));
  // An escape cut off at the end, or one without hex digits as below, stays as written.
  EXPECT_EQ(percent_decode("a%5Fb%2"), "a_b%2");
  EXPECT_EQ(percent_decode("%zz+%41"), "%zz+A");
  // Only with the third argument set does a plus sign become a space; the line above keeps it.
  EXPECT_EQ(percent_decode("a+b%20c", true), "a b c");
  EXPECT_EQ(crlf_to_lf("a\r\nb\rc\r\n"), "a\nb\rc\n");
}
