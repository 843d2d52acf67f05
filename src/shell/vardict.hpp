#pragma once
// A vardict (GVariant a{sv}) of one string entry, written in GVariant's
// serialized form around a string being built, so the string becomes the
// dictionary's value without a copy. WebKit reads a function's arguments with
// a format that makes GLib flatten a dictionary built from parts, which copied
// every batch of channel messages once more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gtk_shell::vardict {

// A variant's value starts at a multiple of 8 in the entry (and the entry in
// the array).
inline constexpr std::size_t ALIGN = 8;

// Bytes before the value: the key, its NUL, zeros up to the value's alignment.
inline std::string head(std::string_view key) {
  std::string out(key);
  out += '\0';
  out.resize((out.size() + ALIGN - 1) / ALIGN * ALIGN, '\0');
  return out;
}

namespace detail {

// The width of the framing offsets of a container whose body is `body` bytes
// and which ends with `offsets` of them (the smallest that can address it).
inline std::size_t offset_width(std::size_t body, std::size_t offsets) {
  if (body + offsets <= 0xFF) return 1;
  if (body + 2 * offsets <= 0xFFFF) return 2;
  if (body + 4 * offsets <= 0xFFFFFFFFu) return 4;
  return 8;
}

inline void put_offset(std::string& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace detail

// Ends the dictionary in `out`, which holds `head(key)` for a key of
// `key_size` bytes and then the value's text (no NUL byte in it): the text's
// NUL, the variant's type "s", the entry's offset to its key's end, the array's
// offset to its entry's end. `out` is then the whole serialized a{sv}.
inline void finish(std::string& out, std::size_t key_size) {
  out += '\0';  // the string's end
  out += '\0';  // between a variant's value and its type
  out += 's';
  const std::size_t entry_body = out.size();
  detail::put_offset(out, key_size + 1, detail::offset_width(entry_body, 1));
  const std::size_t entry_size = out.size();
  detail::put_offset(out, entry_size, detail::offset_width(entry_size, 1));
}

}  // namespace gtk_shell::vardict
