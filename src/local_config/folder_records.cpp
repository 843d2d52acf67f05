/*
 * Keeps one JSON record per project folder, keyed by a hash of the folder's path. `seal`,
 * `mark_skills_seen` and `accept_project_rules` each pass a small edit to `update_record`, which
 * runs it inside `edit_json`, so reading, editing, pruning and writing happen under one hold of
 * the file's lock. Pruning relies on the `at` stamp that each update renews, so the folders left
 * untouched longest go first. `record` is the reading side and takes no lock.
 */
#include "local_config/folder_records.hpp"

#include <algorithm>

#include "local_config/local_files.hpp"
#include "local_config/settings.hpp"

namespace local_files {

namespace {

// A record that is no object, or whose `at` is missing or no unsigned number, counts as time 0 and
// so is pruned before any dated one.
std::uint64_t at_of(const Json& v) {
  const Json* at = v.is_object() ? v.find("at") : nullptr;
  return at ? at->unsigned_int().value_or(0) : 0;
}

// The member the pruning removes next: the smallest `at` among all but
// `keep`, the first in file order on ties.
std::optional<std::size_t> oldest(const Json::Object& folders, const std::string& keep) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (folders[i].first == keep) continue;
    if (!best || at_of(folders[i].second) < at_of(folders[*best].second)) best = i;
  }
  return best;
}

}  // namespace

std::filesystem::path folders_file(const std::filesystem::path& home) { return home / "state" / "folders.json"; }

// The key hashes the path as spelled, without resolving links, so reader and writer must pass the
// same spelling to meet at the same record; `folder_config` looks up the resolved path.
std::string folder_key(const std::filesystem::path& folder) { return local_config::sha256_hex(path_text(folder)); }

std::optional<local_config::FolderRecord> record(const std::filesystem::path& home, const std::filesystem::path& folder) {
  auto root = read_root(folders_file(home));
  if (!root) return std::nullopt;
  const Json* folders = root->json.find("folders");
  const Json* rec = folders ? folders->find(folder_key(folder)) : nullptr;
  if (!rec) return std::nullopt;
  return local_config::FolderRecord::read(*rec);
}

std::expected<void, std::string> update_record(const std::filesystem::path& home, const std::filesystem::path& folder,
                                               const std::function<void(Json& record)>& edit) {
  const std::string key = folder_key(folder);
  return edit_json(folders_file(home), [&](Json& obj) {
    Json& folders = obj.child("folders");
    Json& rec = folders.child(key);
    rec.set("path", path_text(folder));
    edit(rec);
    // Set after the edit, so the edit cannot override it. A new second also makes the root differ
    // from what was read, so the file is then written even if the edit itself changed nothing.
    rec.set("at", Json(unix_now()));

    auto& members = *folders.members();
    // With 501 records one goes and 500 stay. The record just edited is never a candidate, and the
    // index is looked up afresh each round because an erase shifts the members behind it.
    while (members.size() > MAX_RECORDS) {
      auto i = oldest(members, key);
      if (!i) break;
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(*i));
    }
    // Every reader refuses a file over the small-file limit, which would lose
    // every seal at once: drop the oldest records until the text fits.
    std::size_t size = obj.file_text().size();
    // The size is counted down by each member's share instead of writing out the whole file again
    // per round. The loop also ends once only the edited record is left.
    while (size > MAX_BYTES) {
      auto i = oldest(members, key);
      if (!i) break;
      // A member takes four spaces, its key, ": ", its value and ",\n" (the
      // last one's "\n" plus the comma its predecessor then loses).
      std::string member;
      write_string(members[*i].first, member);
      members[*i].second.write(4, member);
      size -= member.size() + 8;
      members.erase(members.begin() + static_cast<std::ptrdiff_t>(*i));
    }
  });
}

std::expected<void, std::string> seal(const std::filesystem::path& home, const std::filesystem::path& folder,
                                      std::string_view bytes) {
  const std::string digest = local_config::sha256_hex(bytes);
  return update_record(home, folder, [&](Json& rec) { rec.set("local_sha256", digest); });
}

std::expected<void, std::string> mark_skills_seen(const std::filesystem::path& home,
                                                  const std::filesystem::path& folder,
                                                  const std::vector<std::string>& handles) {
  // The old list is read inside the edit, under the lock, so handles added by another process
  // meanwhile are kept. Stored [b] with handles [c, a, c] becomes [a, b, c]: the search also drops
  // repeats within `handles`, and sorting makes the stored order independent of the order of
  // calls.
  return update_record(home, folder, [&](Json& rec) {
    const Json* seen = rec.find("skills_seen");
    std::vector<std::string> list = seen ? seen->strings() : std::vector<std::string>{};
    for (const auto& h : handles)
      if (std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);
    std::sort(list.begin(), list.end());
    rec.set("skills_seen", Json::string_list(list));
  });
}

std::expected<void, std::string> accept_project_rules(const std::filesystem::path& home,
                                                      const std::filesystem::path& folder,
                                                      const std::vector<std::string>& rules) {
  const std::string digest = local_config::project_rules_digest(rules);
  return update_record(home, folder, [&](Json& rec) { rec.set("project_rules", digest); });
}

}  // namespace local_files
