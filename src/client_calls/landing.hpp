#pragma once
// Where a new file from outside (a chat file, a downloaded link) may land in
// the folder, and its placement there without ever replacing anything.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "toolkit/outcome.hpp"

namespace client_calls::landing {

// (display path, real path): the path's shape checked, no secret file name,
// each folder on the way a folder or a link that stays inside the root.
std::expected<std::pair<std::string, std::filesystem::path>, Outcome> target(const std::filesystem::path& root,
                                                                             std::string_view path);

// Puts a finished temporary file at `target`, which must still be free; on a
// refusal or failure the temporary file stays for the caller to remove.
std::expected<void, Outcome> move_new(const std::filesystem::path& temp, const std::filesystem::path& target,
                                      std::string_view shown);

// A new file with `bytes` at the folder-relative `path`, never over another:
// {bytes, created, path}.
Outcome save(const std::filesystem::path& root, std::string_view path, std::string_view bytes);

}  // namespace client_calls::landing
