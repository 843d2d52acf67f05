/*
 * Turns a recent-folders id into a folder path and works on that folder's settings. With a
 * per-user home folder, changes go to the local settings files and the entry only supplies the
 * path and its older values; without one, the entry itself is edited and the list saved.
 * `folder_config` gathers the entry, home, record and policy and hands them to `resolve_settings`,
 * and `workspace_checks` reads a single flag from that result.
 */
#include "local_config/folder_settings.hpp"

#include <algorithm>

#include "local_config/folder_records.hpp"
#include "local_config/policy.hpp"
#include "platform/files.hpp"
#include "platform/try.hpp"

namespace local_config {

namespace {

using Kind = local_files::LocalChange::Kind;

// Without a per-user home folder the older place keeps the values.
std::expected<std::string, std::string> change_entry(std::vector<workspaces::Recent>& list, const std::string& id,
                                                     const local_files::LocalChange& change) {
  // Only the list in memory is edited here; the caller saves it. Allow alone passes back text, the
  // rule as stored, while the other kinds answer with an empty string.
  switch (change.kind) {
    case Kind::mode:
      TRY(workspaces::set_mode(list, id, change.text));
      return std::string();
    case Kind::allow:
      return workspaces::allow(list, id, change.text);
    case Kind::disallow:
      TRY(workspaces::disallow(list, id, change.text));
      return std::string();
    case Kind::check:
      TRY(workspaces::set_check(list, id, change.on));
      return std::string();
    // A recent-folders entry is given no place for disabled skills, so this kind leaves the switch
    // and ends in the error below.
    case Kind::disable_skills:
      break;
  }
  return std::unexpected("this computer has no Pellora home folder to keep that in");
}

}  // namespace

Legacy legacy_of(const workspaces::Recent& entry) {
  Legacy l;
  l.mode = entry.mode;
  for (const auto& r : entry.rules) l.allow.emplace_back(r);
  l.check = entry.check;
  return l;
}

std::expected<std::string, std::string> change_folder(const std::string& id, const local_files::LocalChange& change) {
  // Lock order: this in-process lock first, then the local file's lock file,
  // then the records' lock file (both taken inside change_local).
  auto held = TRY(workspaces::hold());
  const auto& dir = held.config_dir;
  auto list = workspaces::load(dir);
  auto entry = std::find_if(list.begin(), list.end(), [&](const workspaces::Recent& r) { return r.id == id; });
  if (entry == list.end()) return std::unexpected(workspaces::GONE);
  auto home = home_now();
  // The list is not saved on this path, since the entry stays as it was.
  if (home.home) return local_files::change_local(*home.home, entry->path, legacy_of(*entry), change);

  // A refused change returns here, before the save, so the stored list keeps its old content.
  auto answer = TRY(change_entry(list, id, change));
  TRY(workspaces::save(dir, list));
  return answer;
}

std::expected<FolderConfig, std::string> folder_config(const std::optional<std::string>& id) {
  std::optional<workspaces::Recent> entry;
  if (id) {
    // The lock lives only in this block; the file reads and resolving below work on the moved-out
    // entry without it.
    auto held = TRY(workspaces::hold());
    for (auto& r : workspaces::load(held.config_dir))
      if (r.id == *id) {
        entry = std::move(r);
        break;
      }
  }
  FolderConfig out;
  out.home = home_now();
  // The record is looked up by the folder's real path, while `out.folder` keeps the path as
  // stored. If the path cannot be resolved or there is no home, `trust` stays empty.
  if (entry && out.home.home)
    if (auto real = platform::files::real_path(entry->path)) out.trust = local_files::record(*out.home.home, *real);
  std::optional<std::filesystem::path> home;
  if (out.home.home) home = *out.home.home;
  std::optional<std::filesystem::path> folder;
  std::optional<Legacy> legacy;
  if (entry) {
    folder = entry->path;
    legacy = legacy_of(*entry);
    out.folder = entry->path;
  }
  out.settings = resolve_settings(home, folder, legacy, out.trust, policy_now());
  return out;
}

std::expected<bool, std::string> workspace_checks(const std::string& id) {
  auto config = TRY(folder_config(id));
  // An unknown id is no error: `folder` stays empty and the answer is true, whatever the resolved
  // settings say. Only a failure to take the lock is passed on as an error.
  return config.folder ? config.settings.check : true;
}

}  // namespace local_config
