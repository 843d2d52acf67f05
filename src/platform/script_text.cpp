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

void append_unit(std::string& out, unsigned u) {
  static constexpr char HEX[] = "0123456789abcdef";
  char e[6] = {'\\', 'u', HEX[(u >> 12) & 15], HEX[(u >> 8) & 15], HEX[(u >> 4) & 15], HEX[u & 15]};
  out.append(e, 6);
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
  out.reserve(out.size() + json.size() + c.others * 5);
  std::size_t i = 0;
  const std::size_t n = json.size();
  while (i < n) {
    std::size_t j = ascii_run(json, i);
    out.append(json.data() + i, j - i);
    if (j >= n) break;
    std::size_t pos = j;
    auto scalar = text::next_scalar(json, pos);
    if (!scalar) {
      // Not UTF-8: passed on as it came.
      out.append(json.data() + j, pos - j);
    } else if (*scalar >= 0x10000) {
      char32_t v = *scalar - 0x10000;
      append_unit(out, 0xD800 + static_cast<unsigned>(v >> 10));
      append_unit(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
    } else {
      append_unit(out, static_cast<unsigned>(*scalar));
    }
    i = pos;
  }
}

}  // namespace platform::script_text
