/*
 * Edits a folder's local settings file under a file lock and records a digest of the bytes
 * written, so that resolve_settings can later tell the program's own edits from others. An edit
 * goes through target_of (canonical folder, checked path), open_for_edit (lock, then read), a
 * change to the parsed root, write_changed and finally seal. Write and seal must happen under the
 * same lock. A file with permissions whose bytes don't match the seal is refused by change_local
 * until keep_local or reset_local seals it again.
 */
#include "local_config/local_settings.hpp"

#include <algorithm>

#include "local_config/folder_records.hpp"
#include "local_config/local_files.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/try.hpp"

namespace local_files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FILE_NAME = "settings.local.json";
constexpr std::size_t MAX_GITIGNORE = 16 * 1024 * 1024;

// A folder made canonical and its local settings file.
struct Target {
  fs::path folder, file;
};

// The folder is resolved first because local_file compares real paths: `.pellora` under a linked
// folder would otherwise not count as inside it. The same canonical path then names the folder's
// record.
std::expected<Target, std::string> target_of(const fs::path& folder_in) {
  std::error_code ec;
  auto folder = fs::canonical(folder_in, ec);
  if (ec) return std::unexpected(path_text(folder_in) + ": " + ec.message());
  auto file = TRY(local_file(folder));
  return Target{std::move(folder), std::move(file)};
}

// The file read for an edit, its lock held until the caller drops it.
struct Editing {
  Lock lock;
  Root root;
};

// The lock is taken before the read, so what was read can't go stale before the write as long as
// other writers take it too. The caller must keep the result until both write and seal are done.
std::expected<Editing, std::string> open_for_edit(const fs::path& file) {
  if (auto made = make_folder(file.parent_path()); !made) return std::unexpected(made.error());
  auto held = TRY(lock(file));
  auto root = TRY(read_root(file));
  return Editing{std::move(held), std::move(root)};
}

std::vector<std::string> strings_at(const Json& obj, std::string_view key) {
  const Json* m = obj.find(key);
  return m ? m->strings() : std::vector<std::string>{};
}

// Writes the edited root when the file was fresh or the root changed from
// `before`; the bytes written, none when nothing was.
std::expected<std::optional<std::string>, std::string> write_changed(const fs::path& file, const Root& root,
                                                                     const Json& before) {
  if (!root.fresh && root.json == before) return std::nullopt;
  std::string bytes = root.json.file_text();
  if (auto w = write_atomic(file, bytes); !w) return std::unexpected(w.error());
  return bytes;
}

// The file's bytes, as its seal covers them.
std::expected<std::string, std::string> bytes_of(const fs::path& file) {
  // A file over the small-file limit is refused whole when read, so its
  // first bytes past the limit never matter for the seal.
  auto got = platform::files::read_up_to(file, MAX_BYTES + 1, false);
  if (!got) return std::unexpected(path_text(file) + ": " + got.error().message);
  return std::move(*got);
}

bool is_mode(std::string_view m) { return m == "ask" || m == "accept_edits" || m == "workspace"; }

// Runs only while the root has no `permissions`. A mode that files don't keep, such as `free`, is
// left out, rules that fail to parse are dropped, and a `check` already in the file wins over the
// legacy one.
void move_legacy(Json& root, const local_config::Legacy& legacy) {
  Json& perms = root.child("permissions");
  if (is_mode(legacy.mode)) perms.set("mode", legacy.mode);
  std::vector<std::string> rules;
  for (const auto& item : legacy.allow)
    if (auto r = local_config::rule(item, "local")) rules.push_back(*r);
  perms.set("allow", Json::string_list(rules));
  if (!root.find("check")) root.set("check", legacy.check);
}

std::expected<std::string, std::string> apply(Json& root, const LocalChange& change) {
  switch (change.kind) {
    case LocalChange::Kind::mode:
      if (!is_mode(change.text)) return std::unexpected("a folder keeps ask, accept_edits or workspace");
      root.child("permissions").set("mode", change.text);
      return std::string();
    case LocalChange::Kind::allow: {
      // Goes through the same rule() as reading, so the list holds the spelling that layer() will
      // produce and a repeat is found by plain comparison.
      auto r = local_config::rule(Json(change.text), "local");
      if (!r) return std::unexpected("a rule is `kind: pattern`, like `cmd.run: pnpm test*`");
      Json& perms = root.child("permissions");
      auto list = strings_at(perms, "allow");
      if (std::find(list.begin(), list.end(), *r) == list.end()) list.push_back(*r);
      perms.set("allow", Json::string_list(list));
      return *r;
    }
    case LocalChange::Kind::disallow: {
      Json& perms = root.child("permissions");
      auto list = strings_at(perms, "allow");
      // Compared as text, without parsing: the rule must be given as stored, apart from outer
      // blanks. One that isn't in the list is no error.
      std::string gone(platform::text::trim(change.text));
      std::erase(list, gone);
      perms.set("allow", Json::string_list(list));
      return std::string();
    }
    case LocalChange::Kind::check:
      root.set("check", change.on);
      return std::string();
    case LocalChange::Kind::disable_skills: {
      Json& skills = root.child("skills");
      auto list = strings_at(skills, "disabled");
      for (const auto& h : change.handles)
        if (std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);
      skills.set("disabled", Json::string_list(list));
      return std::string();
    }
  }
  return std::string();
}

}  // namespace

std::expected<fs::path, std::string> local_file(const fs::path& folder) {
  fs::path dir = folder / ".pellora";
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling `.pellora` link isn't taken for a missing
  // folder; it goes on to canonical, which fails on it. A link to a folder inside the project is
  // accepted.
  auto st = fs::symlink_status(dir, ec);
  if (st.type() == fs::file_type::not_found) {
    if (auto made = make_folder(dir); !made) return std::unexpected(made.error());
  } else {
    auto real = fs::canonical(dir, ec);
    if (ec || !platform::files::inside(real, folder) || !fs::is_directory(real, ec))
      return std::unexpected(path_text(dir) + ": a link or file out of the folder; Pellora won't write there");
  }
  fs::path file = dir / FILE_NAME;
  if (fs::is_symlink(fs::symlink_status(file, ec)))
    return std::unexpected(path_text(file) + ": a link; Pellora won't write through it");
  return file;
}

std::expected<void, std::string> ignore_local_file(const fs::path& settings_dir) {
  fs::path path = settings_dir / ".gitignore";
  std::string content;
  // Refused whole when longer: a cut read would be written back cut.
  auto got = platform::files::read_small(path, MAX_GITIGNORE, false);
  if (got) content = std::move(*got);
  else if (got.error().kind != platform::files::ReadError::missing)
    return std::unexpected(path_text(path) + ": " + got.error().message);

  // `<=` gives the empty text after a final newline its own turn: `a` and a newline have size 2,
  // so start goes 0, 2, 3 and the loop ends. A line that isn't UTF-8 is not compared but stays in
  // the content.
  for (std::size_t start = 0; start <= content.size();) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view line(content.data() + start, end - start);
    if (end < content.size() && line.ends_with('\r')) line.remove_suffix(1);
    if (platform::text::is_utf8(line)) {
      auto t = platform::text::trim(line);
      if (t == FILE_NAME || t == "/settings.local.json") return {};
    }
    start = end + 1;
  }
  std::string out = platform::text::crlf_to_lf(content);
  // Without this an unfinished last line such as `dist` would run into the new entry.
  if (!out.empty() && !out.ends_with('\n')) out.push_back('\n');
  out += std::string(FILE_NAME) + "\n";
  return write_atomic(path, out);
}

std::expected<std::string, std::string> change_local(const fs::path& home, const fs::path& folder_in,
                                                     const local_config::Legacy& legacy, const LocalChange& change) {
  auto at = TRY(target_of(folder_in));
  std::string answer;
  {
    auto editing = TRY(open_for_edit(at.file));
    // The seal is read and written while the file's lock is held (then the
    // records' lock, inside seal): another writer's bytes and their seal are
    // only ever seen together, so only an edit from outside reads as one.
    auto rec = record(home, at.folder);
    std::optional<std::string> seal_now = rec ? rec->local_sha256 : std::nullopt;
    Json& root = editing.root.json;
    // Copied before the version and the legacy values go in, so that write_changed counts them as
    // changes.
    const Json before = root;
    bool sealed = seal_now && *seal_now == local_config::sha256_hex(editing.root.bytes);
    bool has_permissions = root.find("permissions") != nullptr;
    // Sealing the result of an edit would also approve permissions changed outside, so each kind
    // of change is refused here, even one that doesn't touch them.
    if (has_permissions && !sealed) return std::unexpected(CHANGED_OUTSIDE);
    if (editing.root.fresh) root.set("version", Json(std::uint64_t{1}));
    // Comes before apply so that the user's change wins over the moved values and a disallow can
    // remove a moved rule. Disabling skills adds no `permissions`, so the legacy values stay in
    // effect and needn't move.
    if (!has_permissions && change.kind != LocalChange::Kind::disable_skills) move_legacy(root, legacy);
    auto applied = TRY(apply(root, change));
    answer = std::move(applied);
    auto written = TRY(write_changed(at.file, editing.root, before));
    if (written)
      if (auto s = seal(home, at.folder, *written); !s) return std::unexpected(s.error());
  }
  if (auto g = ignore_local_file(at.file.parent_path()); !g) return std::unexpected(g.error());
  return answer;
}

std::expected<void, std::string> keep_local(const fs::path& home, const fs::path& folder_in) {
  auto at = TRY(target_of(folder_in));
  auto held = TRY(lock(at.file));
  auto bytes = TRY(bytes_of(at.file));
  return seal(home, at.folder, bytes);
}

std::expected<void, std::string> reset_local(const fs::path& home, const fs::path& folder_in) {
  auto at = TRY(target_of(folder_in));
  auto editing = TRY(open_for_edit(at.file));
  const Json before = editing.root.json;
  // Other members, such as `check` and `skills`, stay. With no `permissions` left,
  // resolve_settings goes back to the legacy values if it is given any.
  editing.root.json.remove("permissions");
  auto written = TRY(write_changed(at.file, editing.root, before));
  // Sealed under the file's lock, as change_local does; unwritten, the bytes
  // just read under it are the file's.
  return seal(home, at.folder, written.value_or(editing.root.bytes));
}

}  // namespace local_files
