#pragma once
// Text helpers shared by every module: "characters" are Unicode scalar values,
// "white space" is Unicode White_Space, lossy decoding gives one U+FFFD per
// maximal invalid subpart.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Decodes one scalar value at `pos`; on success advances `pos`. On an invalid
// sequence answers nothing and advances `pos` past the maximal invalid subpart.
std::optional<char32_t> next_scalar(std::string_view s, std::size_t& pos);

bool is_utf8(std::string_view s);
// Invalid UTF-8 replaced, one U+FFFD per maximal invalid subpart.
std::string lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);

// How many bytes at the end of `bytes` begin a valid UTF-8 sequence that is
// not complete yet (0 to 3): what a reader keeps for its next read.
std::size_t incomplete_tail(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(char32_t c);
// White space removed at both ends (input must be valid UTF-8).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Number of scalar values (valid UTF-8 assumed; invalid bytes count one each).
std::size_t chars(std::string_view s);
// The first `n` scalar values (never cuts inside a character).
std::string_view first_chars(std::string_view s, std::size_t n);
// Byte offset of the character boundary at or before `byte` (never inside a
// multi-byte sequence).
std::size_t floor_boundary(std::string_view s, std::size_t byte);
std::size_t ceil_boundary(std::string_view s, std::size_t byte);

std::string ascii_lower(std::string_view s);
// Full Unicode lower case (invalid UTF-8 read lossily first).
std::string lower(std::string_view s);
// The text as a quoted literal: double quotes around it, \" \\ \n \r \t \0
// escaped and other control characters as \u{hex}.
std::string quoted(std::string_view s);
// The value of a hex digit (either case), -1 for any other character.
int hex_digit(char c);
// The value of the four hex digits that begin `s`; none unless it begins with four.
std::optional<unsigned> hex4(std::string_view s);

// "%XY" becomes its byte (a "%" without two hex digits stays as it is);
// with `plus_is_space`, "+" is a space as in form-encoded values. The result
// is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view in, bool plus_is_space = false);

// One URI path segment (RFC 3986): ASCII letters, digits and -._~ kept, every
// other byte as "%" and two upper-case hex digits.
std::string percent_encode_segment(std::string_view segment);

// The parts of `s` between separators, empty ones included ("a,,b" has three).
std::vector<std::string_view> split(std::string_view s, char sep);
// The parts of a "/"-separated relative path, without empty and "." parts.
std::vector<std::string> path_parts(std::string_view path);

// The words of `s` between runs of white space (none empty).
std::vector<std::string_view> split_white(std::string_view s);

// Every CR LF made LF; a lone CR stays. Works on any bytes.
std::string crlf_to_lf(std::string_view s);

}  // namespace platform::text
