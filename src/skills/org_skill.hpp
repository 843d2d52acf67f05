#pragma once
// An organization skill's script at a version: the package fetched from the
// Hub once and checked against its digest, unpacked into the per-user cache,
// approved by the user version by version, and read back as a skill. Blocking
// (file work and Hub requests); runs on the blocking pool.
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "local_config/skills_found.hpp"
#include "platform/json.hpp"
#include "skills/skill_calls.hpp"

namespace skill_calls {

struct OrgCall {
  std::string workspace_id, session_id;
  std::optional<std::string> consent;
  const RunArgs& run;
  const platform::Value& args;  // the call's whole arguments
};

// The approved, cached version's skill; a finished JSON answer (a refused or
// failed outcome, or the version card); or an error text (no Hub client, an
// approval that can't be written).
std::expected<std::variant<local_config::Skill, platform::Value>, std::string> org_skill(const OrgCall& call);

}  // namespace skill_calls
