#pragma once
// The agent's folder listing (fs.list) and the sorted folder reading that the
// listing and the search walk share.
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/beneath.hpp"
#include "platform/json.hpp"
#include "toolkit/outcome.hpp"

namespace client_calls {

// Build and cache folders: listed, never entered.
inline constexpr std::array<std::string_view, 12> SKIPPED_FOLDERS = {
    "node_modules", "__pycache__", ".pytest_cache", ".ruff_cache", ".mypy_cache", ".venv",
    "venv",         ".next",       ".turbo",        ".tox",        "target",      ".gradle"};

bool skipped_folder(std::string_view name);

// The readable entries of one folder without git's own folder (".git" in any
// case) in the folder open as `dir`, sorted by file name bytes; a folder that
// cannot be listed gives none.
std::vector<platform::beneath::Entry> children(int dir);

// fs.list: members path, depth (1 to 5, default 1), max_entries (1 to 1000,
// default 200). {"entries": [...], "path": shown, "truncated": bool}.
Outcome list(const std::filesystem::path& root, const platform::Value& args);

// A whole-number argument within [lo, hi]: a missing, fractional or
// non-number value gives `fallback`, a smaller one `lo`, a larger one `hi`.
long long bounded(const platform::Value& args, std::string_view key, long long lo, long long hi, long long fallback);

}  // namespace client_calls
