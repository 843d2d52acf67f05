#pragma once
// Discovery of a folder's skills: the project's `.pellora/skills` and
// `.claude/skills`, the user's `skills` in the per-user home folder, and the
// organization's skills the UI lists. Every fault of one skill folder becomes
// a refusal; nothing fails as a whole. Blocking file work.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"

namespace local_config {

struct Skill {
  std::string handle, source, origin, path, description;
  bool model_invocable = true, user_invocable = true;
  std::string argument_hint;
  std::map<std::string, std::string> interpreters;
  std::vector<std::string> files, scripts, shadows;
  std::optional<std::string> version;
  std::string sha256;
  std::optional<std::filesystem::path> skill_dir;  // local skills: the resolved folder; not serialised

  // 0: project/pellora, 1: other project, 2: user, 3: anything else.
  int rank() const;
  platform::Value to_json() const;
};

struct SkillRefusal {
  std::string path, reason;
  std::optional<std::string> by;
  platform::Value to_json() const;
  bool operator==(const SkillRefusal&) const = default;
};

// A notice the user answers.
struct Notice {
  std::string kind;
  std::optional<std::vector<std::string>> handles, rules;
  platform::Value to_json() const;
  bool operator==(const Notice&) const = default;
};

// An organization skill as the UI lists it.
struct OrgSkill {
  std::string handle, description, version;
  // An object with a text `handle` (`description`, `version`: text or absent).
  static std::optional<OrgSkill> from_json(const platform::Value& v);
};

struct SkillsFound {
  std::vector<Skill> skills;
  std::vector<SkillRefusal> refused;
  std::vector<Notice> notices;
};

// The inputs of one resolution.
struct SkillQuery {
  std::optional<std::filesystem::path> home, folder;
  std::vector<OrgSkill> org_skills;
  std::optional<std::vector<std::string>> skill_sources;  // absent: every source on
  std::vector<std::string> disabled, commands, skills_seen;
};

// Skills sorted by handle then rank; refusals by path then reason; at most one
// "new_project_skills" notice.
SkillsFound resolve_skills(const SkillQuery& q);

// One skills folder. `root`: the folder it must stay inside (the project).
std::vector<Skill> scope(const std::string& label, const std::filesystem::path& skills_folder,
                         const std::optional<std::filesystem::path>& root, const std::string& source,
                         const std::string& origin, std::vector<SkillRefusal>& refusals, bool off);

// The files below `folder` (relative paths, "/" between parts), sorted, at most
// `cap`; every real folder is entered once, whatever links lead back to it.
std::vector<std::string> inventory_up_to(const std::filesystem::path& folder, std::size_t cap);

// The names of a folder's entries that are valid text, sorted by bytes.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace local_config
