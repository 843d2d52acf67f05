#pragma once
// JSON values of the program. `Value` keeps member order, so records with fixed
// fields are written in their field order; generic values are built as
// `nlohmann::json` (members sorted by key bytes) and handed over with `sorted`.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

using Value = nlohmann::ordered_json;
using Sorted = nlohmann::json;

// A generic value as `Value`, its objects' members in byte order of their keys,
// at every depth.
Value sorted(const Sorted& v);
Value sorted(const Value& v);

// Compact JSON text; invalid UTF-8 in strings is written as U+FFFD instead of
// failing, for text handed to the page.
std::string lossy_text(const Value& v);

// ---- JSON from outside the program (page calls, Hub answers and events, the Hub settings file) ----
//
// Every reader of such text goes through these (the hand-editable settings
// files have a reader of their own, bounded the same way). Values are copied,
// sorted and written by recursion, so the nesting is bounded before anything
// is built; and a NUL byte is refused, since the parser would take it for the
// end of the text and read only what stands before it.

// Far beyond any real message (a few hundred levels at most), far below what
// the recursion's stack takes.
inline constexpr std::size_t MAX_DEPTH = 1000;

// Why the text is refused before parsing (a NUL byte, nesting deeper than
// MAX_DEPTH), or nothing.
std::optional<std::string> outside_refusal(std::string_view text);

// The value, or the refusal or the parser's own message.
std::expected<Sorted, std::string> parse_outside(std::string_view text);
std::expected<Value, std::string> parse_outside_ordered(std::string_view text);

// Outside JSON turned straight into the compact text of its sorted value, the
// bytes `parse_outside(text)->dump()` gives, without building the value when
// the text is plain JSON (the way turn events pass on to the page). A reader
// keeps its buffers from one text to the next; one per thread.
class SortedText {
 public:
  SortedText();
  ~SortedText();
  SortedText(const SortedText&) = delete;
  SortedText& operator=(const SortedText&) = delete;

  // The sorted text, or why the text is not outside JSON (as `parse_outside`).
  std::expected<std::string, std::string> read(std::string_view text);
  // After a successful `read`: the value of the top-level object's member
  // `key` when it is a string (the last such member wins, as in parsing).
  std::optional<std::string> top_string(std::string_view key) const;
  bool top_is_object() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
