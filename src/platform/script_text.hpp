#pragma once
// JSON text written into a page script (the web view's script evaluation).
#include <string>
#include <string_view>

namespace platform::script_text {

// Appends the JSON text `json` (valid UTF-8) to a script; with `quoted`, as the
// inside of a single-quoted string literal that the script hands to
// JSON.parse. Mostly-ASCII text gets its other characters as \u escapes: the
// engine keeps an all-ASCII script at one byte a character and copies it
// through quickly, where one character past Latin-1 doubles the whole script
// and sends it through a slower conversion. Text with many such characters
// (a script mostly in CJK, say) stays as it is, where escapes would only
// make it longer. Either way the page reads the same values.
void append_json(std::string& out, std::string_view json, bool quoted);

}  // namespace platform::script_text
