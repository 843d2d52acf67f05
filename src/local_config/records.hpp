#pragma once
// Plain records of the local configuration that several modules share: the
// organization policy, a folder's record in state/folders.json, an
// organization skill as the UI lists it, refusals and notices.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_value.hpp"
#include "platform/json.hpp"

namespace local_config {

// The organization policy the UI passes; unset members are absent or null.
struct Policy {
  std::optional<std::vector<std::string>> skill_sources;
  std::optional<std::string> project_rules;  // "off" forbids project allow rules
  std::optional<std::string> max_mode;       // a mode caps the effective mode

  // Members of another type than listed make the object invalid; the error
  // names the member. Unknown members are ignored.
  static std::expected<Policy, std::string> read(const platform::Value& v);
};

// One folder's record in state/folders.json.
struct FolderRecord {
  std::string path;
  std::vector<std::string> skills_seen;
  std::optional<std::string> project_rules;  // digest of the accepted project rules
  std::optional<std::string> local_sha256;   // seal of the local settings file
  std::uint64_t at = 0;

  // None when a member has the wrong type or is given twice.
  static std::optional<FolderRecord> read(const local_files::Json& v);
};

// An organization skill as the UI lists it.
struct OrgSkill {
  std::string handle, description, version;
  // None unless an object with a text `handle`; `description` and `version`
  // default to empty and must be texts when given.
  static std::optional<OrgSkill> read(const platform::Value& v);
};

// One refused setting: a file label, the key (dotted, indexed) and a code.
struct SettingRefusal {
  std::string file, key, reason;
  platform::Value to_json() const;
  bool operator==(const SettingRefusal&) const = default;
};

// Something the user answers: "local_settings_changed",
// "project_rules_pending", "new_project_skills", ...
struct Notice {
  std::string kind;
  std::optional<std::vector<std::string>> handles, rules;
  platform::Value to_json() const;
  bool operator==(const Notice&) const = default;
};

}  // namespace local_config
