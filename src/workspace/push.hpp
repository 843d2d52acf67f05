#pragma once
// The agent's git.push: one local branch to a remote the repository has, or to
// a GitHub repository's https address; only on the user's yes, never forced,
// never with a secret file in the commits, with the user's own git sign-in.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "toolkit/outcome.hpp"

namespace push {

inline constexpr std::string_view GITHUB_HOST = "github.com";

// The push itself may take this long; past it git and all it started are stopped.
inline constexpr unsigned PUSH_LIMIT_S = 120;

client_calls::Outcome push_with(const std::filesystem::path& folder, const platform::Value& args,
                                unsigned limit_s = PUSH_LIMIT_S);

bool branch_ok(std::string_view name);
bool github_url(std::string_view text);
bool transport_ok(std::string_view url);
// The text with the user information of every URL in it removed.
std::string shown(std::string_view text);
std::string host_of(std::string_view url);
client_calls::Outcome why_not(std::string_view target, std::string_view url, std::string_view output);

}  // namespace push
