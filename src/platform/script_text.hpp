#pragma once
// JSON text handed to the web page (a script's argument).
#include <string>
#include <string_view>

namespace platform::script_text {

// Appends the JSON text `json` (valid UTF-8). Mostly-ASCII text gets its other
// characters as \u escapes: the engine keeps an all-ASCII string at one byte a
// character and copies it through quickly, where one character past Latin-1
// doubles the whole string and sends it through a slower conversion. Text with
// many such characters (mostly CJK, say) stays as it is, where escapes would
// only make it longer. Either way the page reads the same values.
void append_json(std::string& out, std::string_view json);

}  // namespace platform::script_text
