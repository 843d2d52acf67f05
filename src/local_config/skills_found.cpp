/*
 * Turns the records of skill discovery into JSON objects, one member per field, leaving the
 * records unchanged.
 */
#include "local_config/skills_found.hpp"

namespace local_config {

platform::Value Skill::to_json() const {
  platform::Value out = platform::Value::object();
  out["handle"] = handle;
  out["source"] = source;
  out["origin"] = origin;
  out["path"] = path;
  out["description"] = description;
  out["model_invocable"] = model_invocable;
  out["user_invocable"] = user_invocable;
  out["argument_hint"] = argument_hint;
  // Set before the loop so that a skill with no interpreters still carries an empty object.
  out["interpreters"] = platform::Value::object();
  for (const auto& [ext, name] : interpreters) out["interpreters"][ext] = name;
  out["files"] = files;
  out["scripts"] = scripts;
  out["shadows"] = shadows;
  if (version) out["version"] = *version;
  if (!sha256.empty()) out["sha256"] = sha256;
  return out;
}

platform::Value SkillRefusal::to_json() const {
  platform::Value out = platform::Value::object();
  out["path"] = path;
  out["reason"] = reason;
  // Present even without a value, unlike version above, which is left out when absent.
  out["by"] = by ? platform::Value(*by) : platform::Value();
  return out;
}

// resolve_skills itself is the discovery of skills/skill_discovery.cpp.

}  // namespace local_config
