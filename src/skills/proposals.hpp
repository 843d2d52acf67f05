#pragma once
// A local skill proposed to the organization: its folder packed under the
// limits an organization's skill keeps, and the small description beside it.
#include <expected>
#include <string>

#include "local_config/skills_found.hpp"
#include "platform/json.hpp"

namespace skill_calls {

inline constexpr std::size_t MAX_PACKED_FILES = 200, MAX_FILE_BYTES = 1048576, MAX_PACKED_BYTES = 5242880;

// The gzip-compressed tar of the skill's files, or the message of the first limit it breaks.
std::expected<std::string, std::string> pack(const local_config::Skill& skill);
// {"description", "handle", "source"}, in that order.
platform::Value proposal(const local_config::Skill& skill);

}  // namespace skill_calls
