/*
 * Decodes, cuts and escapes text, with next_scalar as the one decoder behind the lossy conversion,
 * trimming, counting, word splitting and quoting. Each call to it moves the position on by at
 * least one byte, even over bad input, which is what lets those loops end. The boundary, separator
 * and percent helpers look at single bytes instead. Functions that answer a string_view give a
 * slice of their argument, so its bytes must outlive the result.
 */
#include "platform/text.hpp"

#include <cstdint>
#include <cstring>

#include <glib.h>

#include <simdjson.h>

namespace platform::text {

std::optional<char32_t> next_scalar(std::string_view s, std::size_t& pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t n = s.size();
  // Read without a check: `pos` must be below the size, as the loops here ensure.
  unsigned char c0 = b(pos);
  if (c0 < 0x80) {
    ++pos;
    return c0;
  }
  std::size_t len;
  char32_t cp;
  // The range of the second byte, narrowed for four lead bytes: E0 and F0 to refuse overlong
  // forms, ED to refuse surrogates, F4 to refuse values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3;
    cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte or one that can never lead (C0, C1, F5 and up) is consumed alone.
    ++pos;
    return std::nullopt;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 1; k < len; ++k, ++i) {
    if (i >= n) {
      // The input ended inside a sequence. `pos` is now the size, which incomplete_tail uses to
      // tell this case from a bad byte.
      pos = i;
      return std::nullopt;
    }
    unsigned char c = b(i);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) {
      pos = i;  // the maximal subpart ends before this byte
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  pos = i;
  return cp;
}

// The vectorised validator: text from the Hub and from processes is almost
// always valid, so it is checked whole before any byte is decoded.
bool is_utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

// `c` must be a scalar value; surrogates and values past U+10FFFF are not checked for.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string lossy(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    if (next_scalar(bytes, pos))
      out.append(bytes.substr(start, pos - start));
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

std::size_t incomplete_tail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  // Three bytes back is enough, as an unfinished sequence has at most three. "a" E2 82 answers 2;
  // E2 82 AC answers 0, because it decodes.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (c < 0xC2 || c > 0xF4) return 0;
    std::size_t pos = n - back;
    // Incomplete when decoding runs out of input rather than meeting a bad byte.
    return !next_scalar(bytes, pos) && pos == n ? back : 0;
  }
  return 0;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t p = pos;
    auto c = next_scalar(s, p);
    // An invalid sequence stops the trimming just as a visible character does.
    if (!c || !is_white_space(*c)) break;
    pos = p;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // Decoding must end exactly at `end`: for a space followed by a stray 0x80, it stops one byte
    // short, and nothing is trimmed.
    std::size_t p = start;
    auto c = next_scalar(s, p);
    if (!c || p != end || !is_white_space(*c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::size_t chars(std::string_view s) {
  std::size_t n = 0, pos = 0;
  while (pos < s.size()) {
    // The result is ignored on purpose: an invalid subpart counts as one, as it would after lossy.
    next_scalar(s, pos);
    ++n;
  }
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n && pos < s.size(); ++k) next_scalar(s, pos);
  return s.substr(0, pos);
}

std::size_t floor_boundary(std::string_view s, std::size_t byte) {
  // Also keeps the index in the loop below within the text.
  if (byte >= s.size()) return s.size();
  while (byte > 0 && (static_cast<unsigned char>(s[byte]) & 0xC0) == 0x80) --byte;
  return byte;
}

std::size_t ceil_boundary(std::string_view s, std::size_t byte) {
  while (byte < s.size() && (static_cast<unsigned char>(s[byte]) & 0xC0) == 0x80) ++byte;
  return std::min(byte, s.size());
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// There is always at least one part: an empty `s` gives one empty part, and "a," gives "a" and an
// empty one.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

// A ".." part is kept, since nothing is resolved here: "/a/./../b" gives "a", ".." and "b".
std::vector<std::string> path_parts(std::string_view path) {
  std::vector<std::string> out;
  for (auto part : split(path, '/'))
    if (!part.empty() && part != ".") out.emplace_back(part);
  return out;
}

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  // `start` is npos while no word is open. Invalid bytes count as part of a word.
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    std::size_t p = pos;
    auto c = next_scalar(s, p);
    bool white = c && is_white_space(*c);
    if (white && start != std::string_view::npos) {
      out.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!white && start == std::string_view::npos) {
      start = pos;
    }
    pos = p;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<unsigned> hex4(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  unsigned v = 0;
  for (char c : s.substr(0, 4)) {
    int h = hex_digit(c);
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(h);
  }
  return v;
}

std::string lower(std::string_view s) {
  auto text = lossy(s);
  // GLib requires valid UTF-8 here, hence the lossy step. The new string it returns must be
  // released with g_free.
  gchar* down = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(down);
  g_free(down);
  return out;
}

std::string quoted(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto c = next_scalar(s, pos).value_or(U'\uFFFD');
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          std::string hex;
          for (char32_t v = c; v; v >>= 4) hex.insert(hex.begin(), digits[v & 15]);
          out += "\\u{" + hex + "}";
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string percent_encode_segment(std::string_view segment) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  // Unsigned, so that c >> 4 stays a valid index for bytes from 0x80 up: 0xE9 gives %E9.
  for (unsigned char c : segment) {
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string percent_decode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // Both digits must lie inside the input, so "%4" at the end stays. Decoded bytes are not read
    // again: "%2541" gives "%41".
    if (c == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 && hex_digit(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2])));
      i += 2;
    } else {
      out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
  }
  return out;
}

std::string crlf_to_lf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out.push_back(s[i]);
  return out;
}

}  // namespace platform::text
