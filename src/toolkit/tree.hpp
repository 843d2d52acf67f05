#pragma once
// One level of a folder's tree for the folder browser: the entries at a path
// relative to the folder, as the agent's file listing answers them.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/json.hpp"

namespace client_calls {

// {"entries": [{"path", "type", "size" for files}], "path": shown,
// "truncated": bool}, entries sorted by name, at most 1,000; or the message
// of a refusal ("the folder is not available: ...", a path outside the
// folder, "no such file or folder: ...", "not a folder: ...").
std::expected<platform::Value, std::string> tree(const std::filesystem::path& folder, const std::string& path);

}  // namespace client_calls
