#pragma once
// The writing side of a folder's own settings file, .pellora/settings.local.json:
// the user's changes made through the program, sealed in the per-user folder
// records, and the user's answers when the file changed behind the program's
// back (keep it as it is, or drop its permissions). Blocking file work.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "local_config/settings.hpp"

namespace local_files {

inline constexpr const char* CHANGED_OUTSIDE =
    "this folder's permission settings changed outside Pellora: keep or reset them first";

// One change of a folder's settings.
struct LocalChange {
  enum class Kind { mode, allow, disallow, check, disable_skills };
  Kind kind;
  std::string text;                  // mode, allow, disallow
  bool on = false;                   // check
  std::vector<std::string> handles;  // disable_skills

  static LocalChange mode(std::string m) { return {Kind::mode, std::move(m), false, {}}; }
  static LocalChange allow(std::string rule) { return {Kind::allow, std::move(rule), false, {}}; }
  static LocalChange disallow(std::string rule) { return {Kind::disallow, std::move(rule), false, {}}; }
  static LocalChange check(bool on) { return {Kind::check, {}, on, {}}; }
  static LocalChange disable_skills(std::vector<std::string> h) { return {Kind::disable_skills, {}, false, std::move(h)}; }
};

// The local settings file of a canonical project folder, after checking that
// `.pellora` (created when nothing is there) stays inside the folder and the
// file is no link.
std::expected<std::filesystem::path, std::string> local_file(const std::filesystem::path& folder);

// Applies one change and seals the result; the answer is the rule as stored
// for an Allow change, else empty. The first change moves the legacy values in.
std::expected<std::string, std::string> change_local(const std::filesystem::path& home,
                                                     const std::filesystem::path& folder,
                                                     const local_config::Legacy& legacy, const LocalChange& change);

// Seals the file's present bytes.
std::expected<void, std::string> keep_local(const std::filesystem::path& home, const std::filesystem::path& folder);

// Removes the file's `permissions` and seals what is left.
std::expected<void, std::string> reset_local(const std::filesystem::path& home, const std::filesystem::path& folder);

// Makes `.gitignore` in the settings folder name the local file.
std::expected<void, std::string> ignore_local_file(const std::filesystem::path& settings_dir);

}  // namespace local_files
