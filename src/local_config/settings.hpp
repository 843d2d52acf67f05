#pragma once
// The effective settings of one project folder, resolved from the user,
// project and local settings files, the legacy recent-folders entry, the
// organization policy and the folder's record. Problems in the files are
// refusals in the answer, never errors. Reads files only: call it from the
// blocking pool.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.hpp"
#include "local_config/records.hpp"
#include "platform/json.hpp"

namespace local_config {

// File labels of refusals.
inline constexpr std::string_view USER_LABEL = "home:settings.json";
inline constexpr std::string_view PROJECT_LABEL = "ws:.pellora/settings.json";
inline constexpr std::string_view LOCAL_LABEL = "ws:.pellora/settings.local.json";
inline constexpr std::string_view AGENTS_LABEL = "home:AGENTS.md";

// What one settings file contributes; absent = not set there (or refused).
struct Layer {
  std::optional<std::string> mode;                // ask, accept_edits, workspace
  std::optional<std::vector<std::string>> allow;  // normalised rule texts, no repeats
  std::optional<std::string> max_mode;            // one of the four modes
  std::optional<std::string> model_tier;
  std::optional<std::string> assistant;
  std::optional<std::vector<std::string>> disabled;  // as written, in order
  std::optional<bool> check;
};

struct UserInstructions {
  std::string text;  // the first 8,000 characters of ~/.pellora/AGENTS.md
  std::size_t chars = 0;
  bool cut = false;
  std::string starts;  // the first 40 characters of `text`
  platform::Value to_json() const;
};

struct Settings {
  std::string mode = "ask";
  std::string mode_source = "default";
  std::string max_mode = "free";
  std::optional<std::string> mode_capped_by;
  std::vector<std::string> allow;
  std::string model_tier = "auto";
  std::string model_tier_source = "default";
  std::optional<std::string> assistant;
  bool check = true;
  std::vector<std::string> disabled_skills;
  std::optional<UserInstructions> user_instructions;
  std::vector<SettingRefusal> refused;
  std::vector<Notice> notices;
  // Not serialised: the project's allow list as validated, accepted or not.
  std::vector<std::string> project_allow;

  platform::Value to_json() const;
};

// The folder's entry in the recent-folders list, for folders that keep their
// permissions there.
struct Legacy {
  std::string mode;
  std::vector<local_files::Json> allow;  // the stored rule texts
  bool check = true;
};

// What the user accepted for the folder: its record, when it has one.
using Trust = std::optional<FolderRecord>;

// One settings file read: its object and the raw bytes (which a seal covers).
struct FileRead {
  local_files::Json object;
  std::string raw;
};

// The bytes of a file, at most 262,145 of them (so a decoder can tell an
// over-long file); regular files only, never blocking on a FIFO.
std::expected<std::string, std::string> read_capped(const std::filesystem::path& path);
// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// sha256_hex of the compact JSON array of the rules, sorted bytewise.
std::string project_rules_digest(std::vector<std::string> rules);

// Reads one settings file; `root` (when given) is the canonical folder it must
// resolve inside. Problems are appended to `refused`, and give none.
std::optional<FileRead> read_json(const std::filesystem::path& path, std::string_view label,
                                  const std::optional<std::filesystem::path>& root,
                                  std::vector<SettingRefusal>& refused);

// Whether layer "user", "project" or "local" may set `key` (with `sub` for
// the members of permissions and skills).
bool allowed_in(std::string_view layer, std::string_view key, std::optional<std::string_view> sub = std::nullopt);

// One allow rule normalised to "kind: pattern", or "bad_rule" /
// "not_allowed_here".
std::expected<std::string, std::string> rule(const local_files::Json& value, std::string_view layer);

// Validates one file's object (none gives an empty layer).
Layer layer(const local_files::Json* object, std::string_view layer_name, std::string_view label,
            std::vector<SettingRefusal>& refused);

// Rank of a mode for caps: ask 0, accept_edits 1, workspace 2, anything else 3.
int mode_rank(std::string_view mode);

Settings resolve_settings(const std::optional<std::filesystem::path>& home,
                          const std::optional<std::filesystem::path>& folder, const std::optional<Legacy>& legacy,
                          const Trust& trust, const Policy& policy);

}  // namespace local_config
