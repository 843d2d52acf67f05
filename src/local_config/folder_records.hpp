#pragma once
// The user's own records of project folders, in <home>/state/folders.json:
// the seal of each folder's local settings file, the accepted project rules
// and the skills already shown. Writers take the file's lock and replace the
// file atomically; `record` reads without a lock. Blocking file work.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_value.hpp"
#include "local_config/records.hpp"

namespace local_files {

// At most this many records stay after a write (and the file stays within
// the small-file limit, oldest records going first).
inline constexpr std::size_t MAX_RECORDS = 500;

std::filesystem::path folders_file(const std::filesystem::path& home);

// SHA-256 (hex) of the folder's path as text.
std::string folder_key(const std::filesystem::path& folder);

// The folder's record; none for any problem (missing, unreadable, wrong types).
std::optional<local_config::FolderRecord> record(const std::filesystem::path& home, const std::filesystem::path& folder);

// The shared writer: sets `path`, applies `edit` to the record object, stamps
// `at`, prunes, and writes when anything changed.
std::expected<void, std::string> update_record(const std::filesystem::path& home, const std::filesystem::path& folder,
                                               const std::function<void(Json& record)>& edit);

// Records the digest of the local settings file's bytes as the folder's seal.
std::expected<void, std::string> seal(const std::filesystem::path& home, const std::filesystem::path& folder,
                                      std::string_view bytes);
std::expected<void, std::string> mark_skills_seen(const std::filesystem::path& home,
                                                  const std::filesystem::path& folder,
                                                  const std::vector<std::string>& handles);
std::expected<void, std::string> accept_project_rules(const std::filesystem::path& home,
                                                      const std::filesystem::path& folder,
                                                      const std::vector<std::string>& rules);

}  // namespace local_files
