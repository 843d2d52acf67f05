#pragma once
// skill.read and skill.run of the agent: the skill found (in the folder, the
// user's home, or the organization's cache), its script's line asked about at
// the gate and run in the chat's folder.
#include <filesystem>

#include "dispatch/dispatch.hpp"

namespace client_calls {

// The arguments of client_call and the chat's folder; an outcome's JSON or a
// card, or an error text (a gate refusal, the organization's Hub client).
dispatch::Result skill_call(const std::filesystem::path& folder, const dispatch::Args& a);

}  // namespace client_calls
