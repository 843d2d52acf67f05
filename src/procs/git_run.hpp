#pragma once
// The one way the program runs git for the agent: plain output, no optional
// locks, no prompts, both outputs read to their ends, a time limit that stops
// git's whole process group.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/outcome.hpp"

namespace client_calls {

struct GitResult {
  std::string out;  // the first 4 MiB
  std::string err;  // the first 64 KiB
  bool success = false;
};

using GitEnv = std::vector<std::pair<std::string, std::string>>;

inline constexpr unsigned GIT_LIMIT_S = 30;

// git -C folder (fixed options) args; failed "git is not available: ..." or
// "git took more than N s".
std::expected<GitResult, Outcome> git_run(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                          unsigned limit_s, const GitEnv& env = {});

// git's standard output, or why not: the run's failure, "the folder is not a
// git repository", or "git: " and its error output (300 characters).
std::expected<std::string, Outcome> git(const std::filesystem::path& folder, const std::vector<std::string>& args);

}  // namespace client_calls
