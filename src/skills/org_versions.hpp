#pragma once
// Each version of an organization skill (organization, handle, version,
// package digest) runs only after the user's yes, kept in the home folder's
// state/org-skills.json for good.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace skill_calls {

inline constexpr std::string_view VERSION_WORD = "version";
inline constexpr std::string_view VERSION_KIND = "skill.version";

std::filesystem::path approvals_file(const std::filesystem::path& home);

bool approved(const std::filesystem::path& home, std::string_view org, std::string_view handle,
              std::string_view version, std::string_view digest);
// The error is the edit's own text.
std::expected<void, std::string> approve(const std::filesystem::path& home, std::string_view org,
                                         std::string_view handle, std::string_view version, std::string_view digest);

// The card that asks about a version; an empty name is "your organization".
platform::Value version_ask(std::string_view handle, std::string_view version, std::string_view org_name,
                            std::string_view script);

}  // namespace skill_calls
