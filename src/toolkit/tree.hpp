#pragma once
// One level of a folder's tree for the folder browser: the agent's file
// listing at a path relative to the folder, one level deep.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/json.hpp"

namespace client_calls {

// fs.list of `path` with depth 1 and at most 1,000 entries, or the message of
// its refusal or failure ("the folder is not available: ...", a path outside
// the folder, "no such file or folder: ...", "not a folder: ...").
std::expected<platform::Value, std::string> tree(const std::filesystem::path& folder, const std::string& path);

}  // namespace client_calls
