#pragma once
// A chat's folder, named by its recent-folders id, joined to its settings:
// changes go into the folder's local settings file (or, on a computer without
// a per-user home folder, into the recent-folders entry), and the effective
// settings come with what they were resolved from. Blocking work.
#include <expected>
#include <optional>
#include <string>

#include "local_config/home.hpp"
#include "local_config/local_settings.hpp"
#include "local_config/settings.hpp"
#include "local_config/workspaces.hpp"

namespace local_config {

struct FolderConfig {
  Settings settings;
  Trust trust;                        // the folder's record, when one was found
  Home home;                          // as home_now found it
  std::optional<std::string> folder;  // the stored path; none without an id or entry
};

Legacy legacy_of(const workspaces::Recent& entry);

// Applies one change under workspaces::LOCK, held for the whole change. The
// answer is the rule as stored for an Allow change, else empty.
std::expected<std::string, std::string> change_folder(const std::string& id, const local_files::LocalChange& change);

// The folder's effective settings; the lock is held only to copy the entry.
std::expected<FolderConfig, std::string> folder_config(const std::optional<std::string>& id);

// Whether the project checks run for the folder (on when it is not listed).
std::expected<bool, std::string> workspace_checks(const std::string& id);

}  // namespace local_config
