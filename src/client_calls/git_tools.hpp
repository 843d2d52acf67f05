#pragma once
// The agent's git tools: status, diff and commit, run through git_run in the
// chat's folder.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/json.hpp"
#include "toolkit/outcome.hpp"

namespace client_calls {

// Where the folder lies inside its repository ("" at its top), or why not.
std::expected<std::string, Outcome> git_prefix(const std::filesystem::path& folder);

Outcome git_status(const std::filesystem::path& folder);
Outcome git_diff(const std::filesystem::path& folder, const platform::Value& args);
Outcome git_commit(const std::filesystem::path& folder, const platform::Value& args);

}  // namespace client_calls
