#pragma once
// JSON values of the program. `Value` keeps member order, so records with fixed
// fields are written in their field order; generic values are built as
// `nlohmann::json` (members sorted by key bytes) and handed over with `sorted`.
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

}  // namespace platform
