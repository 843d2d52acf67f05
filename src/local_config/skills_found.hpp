#pragma once
// Skill discovery for one folder: the skills an agent may use there, the
// skill folders that were not taken, and the notices for the user.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "local_config/records.hpp"
#include "platform/json.hpp"

namespace local_config {

// One skill found for a folder.
struct Skill {
  std::string handle;
  std::string source;  // "project", "user", "org"
  std::string origin;  // "pellora", "claude", "tessel"
  std::string path;    // label path such as "ws:.pellora/skills/deploy" or "org:deploy"
  std::string description;
  bool model_invocable = true;
  bool user_invocable = true;
  std::string argument_hint;
  std::map<std::string, std::string> interpreters;  // extension -> interpreter
  std::vector<std::string> files;                   // inventory, relative paths
  std::vector<std::string> scripts;                 // the files under scripts/
  std::vector<std::string> shadows;                 // paths of the skills this one hides
  std::optional<std::string> version;               // organization skills only
  std::string sha256;                               // of the SKILL.md text; left out when empty
  std::optional<std::filesystem::path> skill_dir;   // canonical folder of a local skill; not serialised

  // Members in the order handle, source, origin, path, description,
  // model_invocable, user_invocable, argument_hint, interpreters, files,
  // scripts, shadows, version, sha256.
  platform::Value to_json() const;
};

// One skill folder not taken.
struct SkillRefusal {
  std::string path;
  std::string reason;
  std::optional<std::string> by;
  platform::Value to_json() const;
};

struct SkillsFound {
  std::vector<Skill> skills;
  std::vector<SkillRefusal> refused;
  std::vector<Notice> notices;
};

// The skills of a folder from the project (.pellora/skills, .claude/skills),
// the home folder (<home>/skills) and the organization's list, given the
// policy, the disabled handles, the UI's own command names and the handles
// already seen there. Never fails: problems are refusals.
SkillsFound resolve_skills(const std::optional<std::filesystem::path>& home,
                           const std::optional<std::filesystem::path>& folder, const std::vector<OrgSkill>& org_skills,
                           const Policy& policy, const std::vector<std::string>& disabled,
                           const std::vector<std::string>& commands, const std::vector<std::string>& seen);

}  // namespace local_config
