/*
 * Checks the names and layout of archive entries, and carries an extraction from a staging folder
 * to its destination. staging_for creates a hidden folder beside the destination and records its
 * open descriptors in a map guarded by a mutex; the path it returns is the key by which place and
 * remove_staging find that record. place takes the record out and renames the folder into
 * position, and puts the record back if a later step fails, so remove_staging can still clear up.
 * check_dest judges a destination without changing anything, and place tests it again at the last
 * moment.
 */
#include "workspace/extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "workspace/pack.hpp"
#include "workspace/walk.hpp"

namespace zips {

namespace {

namespace fs = std::filesystem;
namespace text = platform::text;
using client_calls::Outcome;

// For messages only: bytes that are not UTF-8 are replaced, so the result may no longer name the
// file.
std::string shown(const fs::path& p) { return text::lossy(p.string()); }

// The comparison by text also works for paths that do not exist yet; the real paths then catch a
// link that leads to the same folder. If either cannot be resolved, the two count as different.
bool same_place(const fs::path& a, const fs::path& b) {
  if (a.lexically_normal() == b.lexically_normal()) return true;
  auto ra = platform::files::real_path(a), rb = platform::files::real_path(b);
  return ra && rb && *ra == *rb;
}

}  // namespace

platform::Value Unpacked::summary(std::string_view folder) const {
  platform::Value skipped_json = platform::Value::array();
  // With 45 skipped entries the list holds 30 and skipped_count still says 45.
  for (std::size_t i = 0; i < skipped.size() && i < 30; ++i) skipped_json.push_back(skipped[i]);
  platform::Value v = platform::Value::object();
  v["bytes"] = bytes;
  v["files"] = files;
  v["folder"] = std::string(folder);
  v["skipped"] = std::move(skipped_json);
  v["skipped_count"] = skipped.size();
  v["top_folder"] = top_folder ? platform::Value(*top_folder) : platform::Value();
  return v;
}

// "a//./b/" gives {a, b}. A name such as "./" gives no parts at all, and layout cannot take such
// an entry.
std::expected<std::vector<std::string>, std::string> entry_parts(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return std::unexpected(fmt::format("{}: a name with a backslash or a NUL", text::lossy(name)));
  // A drive letter makes a name absolute too, so "C:x" is refused like "/x".
  bool letter = !name.empty() && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  if (!name.empty() && (name[0] == '/' || (letter && name.size() > 1 && name[1] == ':')))
    return std::unexpected(fmt::format("{}: an absolute path", text::lossy(name)));
  if (text::chars(name) > 500)
    return std::unexpected(fmt::format("{}…: a path over {} characters", text::lossy(text::first_chars(name, 60)), 500));
  std::vector<std::string> parts;
  for (auto part : text::split(name, '/')) {
    if (part.empty() || part == ".") continue;
    // Refused rather than resolved: even "a/../b", which would stay inside, is turned away.
    if (part == "..") return std::unexpected(fmt::format("{}: a path out of the folder ('..')", text::lossy(name)));
    parts.emplace_back(part);
  }
  return parts;
}

// With {"top", "a", "b"}, starting from 1 gives "a/b", which drops the top folder; a start past
// the end gives "".
std::string joined(const std::vector<std::string>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

// The .git test ignores case because on a case-insensitive file system ".GIT" opens the same
// folder.
bool left_behind(const std::vector<std::string>& parts) {
  // Nothing named .git lands, at any depth, file or folder: a gitdir file or a
  // commondir would point git at configuration the archive brought, whose
  // programs git then runs outside the sandbox.
  for (const auto& p : parts)
    if (p == "__MACOSX" || text::ascii_lower(p) == ".git") return true;
  return !parts.empty() && parts.back() == ".DS_Store";
}

std::string bomb(std::string_view name, std::uint64_t ratio) {
  return fmt::format(
      "refused: {} decompresses to over {} times its size (a zip bomb, or not an archive to extract here)", name, ratio);
}

// Each entry must have at least one part, as front() is called on it. Names are compared in lower
// case, so a file "Src" clashes with "src/a", as it would on a case-insensitive file system.
std::expected<std::optional<std::string>, Outcome> layout(const std::vector<Entry>& entries) {
  std::set<std::string> files;
  // All file names are gathered before any folder is checked, so the order of entries in the
  // archive does not matter.
  for (const auto& e : entries)
    if (!e.is_dir) files.insert(text::ascii_lower(joined(e.parts)));
  for (const auto& e : entries) {
    std::string prefix;
    // Stops before the last part: for "a/b/c" the prefixes tested are "a" and "a/b".
    for (std::size_t i = 0; i + 1 < e.parts.size(); ++i) {
      if (i) prefix += '/';
      prefix += e.parts[i];
      if (files.contains(text::ascii_lower(prefix)))
        return std::unexpected(
            client_calls::refused(fmt::format("refused: {} is a file and a folder", text::lossy(prefix))));
    }
  }
  std::set<std::string> firsts;
  bool root_file = false;
  for (const auto& e : entries) {
    firsts.insert(e.parts.front());
    if (!e.is_dir && e.parts.size() == 1) root_file = true;
  }
  // "top/a" and "top/b" give "top". A second first part, or a file directly at the root, means
  // there is no top folder; so does an empty list.
  if (firsts.size() == 1 && !root_file) return *firsts.begin();
  return std::nullopt;
}

namespace {

// A staging folder: its parent and itself held open, its name in the parent.
struct Staged {
  // The name has meaning only relative to the parent descriptor, through which the folder is later
  // renamed or removed.
  platform::beneath::Fd parent, self;
  std::string name;
};
std::mutex staged_mutex;
// Keyed by the path staging_for returned. A record stays here until place succeeds or
// remove_staging takes it.
std::map<std::string, Staged> staged;

// Looks up and erases under one lock, so of two callers with the same path only one gets the
// descriptors.
std::optional<Staged> take_staged(const fs::path& staging) {
  std::lock_guard lock(staged_mutex);
  auto it = staged.find(staging.native());
  if (it == staged.end()) return std::nullopt;
  Staged out = std::move(it->second);
  staged.erase(it);
  return out;
}

}  // namespace

void make_folders(const fs::path& path, std::error_code& ec) {
  ec.clear();
  if (auto at = platform::beneath::anchored(path)) {
    if (auto made = platform::beneath::make_dirs(at->dir, at->rest); !made) ec.assign(made.error(), std::generic_category());
    return;
  }
  fs::create_directories(path, ec);
}

// The folder is made in the destination's own parent because a rename cannot cross file systems.
std::expected<fs::path, Outcome> staging_for(const fs::path& dest) {
  platform::runtime::may_block("the staging folder");
  auto parent = dest.parent_path();
  if (parent.empty() || dest == dest.root_path())
    return std::unexpected(client_calls::refused("that destination has no parent folder"));
  std::error_code ec;
  make_folders(parent, ec);
  if (ec) return std::unexpected(client_calls::failed(fmt::format("{}: {}", shown(parent), ec.message())));
  std::string last = text::lossy(dest.filename().string());
  if (last.empty()) last = "project";
  Staged s;
  s.name = fmt::format(".{}.pellora-import-{}", last, unique());
  // Reads errno when called, so it has to run right after the failing step; an error that arrives
  // as a value is copied into errno first.
  auto fail = [&] {
    return std::unexpected(
        client_calls::failed(fmt::format("{}: {}", shown(parent / s.name), platform::files::errno_text(errno))));
  };
  auto held = platform::beneath::open_folder(parent);
  if (!held) return fail();
  s.parent = std::move(*held);
  // Private until placed: nobody else reads a half-written import.
  if (mkdirat(s.parent.get(), s.name.c_str(), 0700) != 0) return fail();
  auto self = platform::beneath::open_dir(s.parent.get(), s.name);
  if (!self) {
    errno = self.error();
    return fail();
  }
  s.self = std::move(*self);
  // Must come before the record is moved into the map, as s.self no longer holds the descriptor
  // afterwards.
  auto path = platform::beneath::path_at(s.self.get());
  std::lock_guard lock(staged_mutex);
  staged[path.native()] = std::move(s);
  return path;
}

// May be called after a successful place: the record is gone by then, and a descriptor's path
// returns below without removing anything.
void remove_staging(const fs::path& staging) {
  if (auto s = take_staged(staging)) {
    (void)platform::beneath::remove_tree(s->parent.get(), s->name);
    return;
  }
  // A descriptor's path is never removed by its path: the number may be another's by now.
  if (platform::beneath::anchored(staging)) return;
  std::error_code ec;
  fs::remove_all(staging, ec);
}

std::expected<void, Outcome> place(const fs::path& staging, const fs::path& dest, std::string_view inner) {
  auto s = take_staged(staging);
  if (!s) return std::unexpected(client_calls::failed(fmt::format("{}: not a staging folder", shown(staging))));
  // A failure leaves it for remove_staging, as before.
  auto drop = [&] {
    // take_staged has already released the mutex, so locking it again here cannot deadlock.
    std::lock_guard lock(staged_mutex);
    staged[staging.native()] = std::move(*s);
  };
  struct stat st {};
  // lstat looks at the name itself, so a link at the destination is refused and not followed.
  if (lstat(dest.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      drop();
      return std::unexpected(client_calls::refused(fmt::format("{}: already exists", shown(dest))));
    }
    // rmdir removes only an empty folder, so files that appeared there since the earlier check are
    // kept and the import is refused.
    if (rmdir(dest.c_str()) != 0) {
      drop();
      return std::unexpected(client_calls::refused(fmt::format("{}: no longer empty", shown(dest))));
    }
  }
  int from = s->parent.get();
  std::string name = s->name;
  platform::beneath::Fd moved;
  if (!inner.empty()) {
    auto held = platform::beneath::open_dir(s->self.get(), inner);
    if (!held) {
      drop();
      return std::unexpected(
          client_calls::failed(fmt::format("{}: {}", shown(dest), platform::files::errno_text(held.error()))));
    }
    moved = std::move(*held);
    from = s->self.get();
    name = std::string(inner);
  }
  // The folder gets the usual permissions once it is complete.
  mode_t mask = umask(0);
  // The mask can only be read by setting it, so the old value goes straight back.
  umask(mask);
  // Replaces the private 0700: with a mask of 022 the folder gets 0755.
  fchmod(inner.empty() ? s->self.get() : moved.get(), 0777 & ~mask);
  if (renameat(from, name.c_str(), AT_FDCWD, dest.c_str()) != 0) {
    // Saved first, because drop may change errno before the message is made.
    int e = errno;
    drop();
    return std::unexpected(client_calls::failed(fmt::format("{}: {}", shown(dest), platform::files::errno_text(e))));
  }
  // What is left is the empty shell: an error here leaves only a hidden empty folder.
  if (!inner.empty()) unlinkat(s->parent.get(), s->name.c_str(), AT_REMOVEDIR);
  return {};
}

// Accepts a path where nothing exists or an empty folder. The answer holds only for the moment of
// the call.
std::expected<void, Outcome> check_dest(const fs::path& dest, const std::optional<fs::path>& home) {
  platform::runtime::may_block("checking a destination");
  if (!dest.is_absolute()) return std::unexpected(client_calls::refused("choose a folder by its full path"));
  // Looks at the path as given, since the normalising below would fold ".." away unseen.
  for (const auto& part : dest) {
    if (part == "..") return std::unexpected(client_calls::refused(fmt::format("{}: a path with '..'", shown(dest))));
    if (text::ascii_lower(part.string()) == ".git")
      return std::unexpected(client_calls::refused("not inside a git folder"));
  }
  fs::path trimmed = dest.lexically_normal();
  // "/w/app/" keeps its trailing slash when normalised and so has an empty file name; its parent
  // path is "/w/app", the form to compare with home.
  if (trimmed.has_filename() == false && trimmed != trimmed.root_path()) trimmed = trimmed.parent_path();
  bool whole = trimmed == trimmed.root_path() || trimmed.relative_path().empty();
  if (whole || (home && same_place(trimmed, *home)))
    return std::unexpected(
        client_calls::refused("Choose a new folder for the project, not your whole disk or home folder."));
  struct stat st {};
  if (lstat(dest.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode))
    return std::unexpected(client_calls::refused(fmt::format("{}: a link; choose a new folder", shown(dest))));
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::directory_iterator it(dest, ec);
    if (ec) return std::unexpected(client_calls::failed(fmt::format("{}: {}", shown(dest), ec.message())));
    // An iterator that is at its end from the start means an empty folder.
    if (it == fs::directory_iterator()) return {};
    return std::unexpected(
        client_calls::refused(fmt::format("{} is not empty: choose a new folder or an empty one", shown(dest))));
  }
  return std::unexpected(client_calls::refused(fmt::format("{}: a file already has that name", shown(dest))));
}

// Tries "app", then "app-2" up to "app-999", and takes the first that check_dest accepts. If none
// is, the plain name is returned although it was refused, so the caller still has to check the
// result.
fs::path default_dest(const fs::path& home, std::string_view name) {
  auto base = home / "Pellora";
  auto stem = safe_stem(name);
  if (check_dest(base / stem, home)) return base / stem;
  for (int i = 2; i <= 999; ++i) {
    auto candidate = base / fmt::format("{}-{}", stem, i);
    if (check_dest(candidate, home)) return candidate;
  }
  return base / stem;
}

// Sorts errors by searching for the shared constants, so code that reports a limit must keep that
// exact wording in its text; any other error counts as an unreadable archive.
Outcome unreadable(std::string_view error) {
  if (error.find(OVER_LIMIT) != std::string_view::npos)
    return client_calls::refused(fmt::format("refused: {}", OVER_LIMIT));
  if (error.find(OVER_RATIO) != std::string_view::npos) return client_calls::refused(bomb("the archive", 100));
  return client_calls::failed(fmt::format("not an archive that can be read: {}", error));
}

// The caller owns the descriptor returned and must close it.
int create_new(const fs::path& target) {
  if (auto at = platform::beneath::anchored(target)) {
    auto fd = platform::beneath::open(at->dir, at->rest, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!fd) {
      // Turns the error value into errno, so both branches report failure in the same way.
      errno = fd.error();
      return -1;
    }
    return fd->release();
  }
  return open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace zips
