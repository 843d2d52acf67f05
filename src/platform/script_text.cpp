#include "platform/script_text.hpp"

#include <cstdint>
#include <cstring>

#include "platform/text.hpp"

namespace platform::script_text {
namespace {

constexpr std::uint64_t HIGH = 0x8080808080808080ULL;

// Bytes below 0x80 and characters (lead bytes) above, counted eight bytes at a time
// where a word is all ASCII.
struct Counts {
  std::size_t ascii = 0;
  std::size_t others = 0;
};
Counts count(std::string_view s) {
  Counts c;
  std::size_t i = 0;
  const std::size_t n = s.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (!(w & HIGH)) {
      c.ascii += 8;
      continue;
    }
    for (std::size_t k = 0; k < 8; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if (b < 0x80) ++c.ascii;
      else if (b >= 0xC0) ++c.others;
    }
  }
  for (; i < n; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) ++c.ascii;
    else if (b >= 0xC0) ++c.others;
  }
  return c;
}

constexpr char HEX[] = "0123456789abcdef";

char* put_unit(char* d, unsigned u) {
  d[0] = '\\';
  d[1] = 'u';
  d[2] = HEX[(u >> 12) & 15];
  d[3] = HEX[(u >> 8) & 15];
  d[4] = HEX[(u >> 4) & 15];
  d[5] = HEX[u & 15];
  return d + 6;
}

// The next run of ASCII bytes.
std::size_t ascii_run(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  std::size_t j = i;
  for (; j + 8 <= n; j += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + j, 8);
    if (w & HIGH) break;
  }
  while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
  return j;
}

}  // namespace

void append_json(std::string& out, std::string_view json) {
  auto c = count(json);
  // An escape takes 6 bytes (12 for a pair) where the two-byte form takes 2
  // for every character: escaping wins while others are under a quarter of the ASCII.
  if (!c.others || c.others * 4 > c.ascii) {
    out.append(json);
    return;
  }
  // Written in place, without zeroing the room first: an escape adds at most 8
  // bytes a character (12 for 4).
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + json.size() + c.others * 8, [&](char* base, std::size_t) {
    char* d = base + start;
    const auto* u = reinterpret_cast<const unsigned char*>(json.data());
    std::size_t i = 0;
    const std::size_t n = json.size();
    while (i < n) {
      std::size_t j = ascii_run(json, i);
      std::memcpy(d, json.data() + i, j - i);
      d += j - i;
      if (j >= n) break;
      // Two- and three-byte forms inline; the rest (four bytes, invalid) through the decoder.
      unsigned b0 = u[j];
      if (b0 >= 0xC2 && b0 <= 0xDF && j + 1 < n && (u[j + 1] & 0xC0) == 0x80) {
        d = put_unit(d, ((b0 & 0x1F) << 6) | (u[j + 1] & 0x3F));
        i = j + 2;
        continue;
      }
      if (b0 >= 0xE0 && b0 <= 0xEF && j + 2 < n && (u[j + 1] & 0xC0) == 0x80 && (u[j + 2] & 0xC0) == 0x80) {
        unsigned cp = ((b0 & 0x0F) << 12) | ((u[j + 1] & 0x3F) << 6) | (u[j + 2] & 0x3F);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
          d = put_unit(d, cp);
          i = j + 3;
          continue;
        }
      }
      std::size_t pos = j;
      auto scalar = text::next_scalar(json, pos);
      if (!scalar) {
        // Not UTF-8: passed on as it came.
        std::memcpy(d, json.data() + j, pos - j);
        d += pos - j;
      } else if (*scalar >= 0x10000) {
        char32_t v = *scalar - 0x10000;
        d = put_unit(d, 0xD800 + static_cast<unsigned>(v >> 10));
        d = put_unit(d, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
      } else {
        d = put_unit(d, static_cast<unsigned>(*scalar));
      }
      i = pos;
    }
    return static_cast<std::size_t>(d - base);
  });
}

}  // namespace platform::script_text
