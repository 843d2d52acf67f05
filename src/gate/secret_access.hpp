#pragma once
// Which secret files a sandboxed command needs, the texts about that need,
// and the need remembered between a failed run and its retry.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gate/rules.hpp"

namespace secret_access {

// Every word of every `secrets` rule's pattern, in rule order.
std::vector<std::string> open(const std::vector<permissions::Rule>& rules);

// The folder's secret files (relative to root) that no `open` pattern matches.
std::vector<std::string> closed(const std::filesystem::path& root, const std::vector<std::string>& open);

// The files whose name the text mentions; all of them when none is named and
// the sandbox refused part of the run.
std::vector<std::string> implicated(const std::vector<std::string>& files, std::string_view text, bool refused);

// Does the command line start a development server.
bool upfront(std::string_view line);

std::string listed(const std::vector<std::string>& files);
std::string opened(const std::vector<std::string>& files, bool failed);
std::string declined(std::string_view subject, const std::vector<std::string>& files, bool failed);

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds KEPT{1800};

void remember(std::uint64_t key, std::vector<std::string> files);
std::optional<std::vector<std::string>> recall(std::uint64_t key, bool take);
// The same with the current time given (tests).
void remember_at(std::uint64_t key, std::vector<std::string> files, Clock::time_point now);
std::optional<std::vector<std::string>> recall_at(std::uint64_t key, bool take, Clock::time_point now);

}  // namespace secret_access
