#pragma once
// fs.read: a text file of the folder, in lines, kept under the result cap;
// archives are listed by name instead.
#include <filesystem>

#include "platform/json.hpp"
#include "toolkit/outcome.hpp"

namespace client_calls {

inline constexpr std::uintmax_t MAX_READ_BYTES = 2097152;

// Members path, start_line (at least 1, default 1), max_lines (1 to 2000,
// default 400). {"content", "lines", "next_line" when truncated, "path",
// "start_line", "total_lines", "truncated"}.
Outcome read(const std::filesystem::path& root, const platform::Value& args);

// The text's lines: split at "\n", a "\r" before it dropped, no empty last line.
std::vector<std::string_view> lines_of(std::string_view text);

}  // namespace client_calls
