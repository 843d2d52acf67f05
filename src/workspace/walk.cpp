/*
 * Lists the files of a folder that are to be packed, and reopens them later by path. walk opens
 * the root and Walk::dir recurses through it on directory descriptors, carrying a stack of the
 * .gitignore rules in force and counting what it leaves out. Each accepted file is stored twice at
 * the same index: a readable path in files and the exact bytes in raw, which is the form that can
 * be opened again. The .git folder is passed over by the walk and added separately by git_files.
 * FolderCache opens files by path and keeps the last parent folder open between calls.
 */
#include "workspace/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"

namespace zips {

namespace {

using client_calls::Outcome;
namespace text = platform::text;

// Entries must be in lower case and at most 15 bytes long, or skipped_folder can never match them.
constexpr std::array<std::string_view, 24> SKIPPED = {
    "node_modules", ".venv",         "venv",          "__pycache__",   "target",  ".next",
    ".nuxt",        ".svelte-kit",   ".turbo",        ".parcel-cache", ".tox",    ".mypy_cache",
    ".pytest_cache", ".ruff_cache",  ".gradle",       ".cache",        "dist",    "build",
    "coverage",     "pgdata",        "postgres-data", "postgres_data", "db-data", "db_data"};

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

// The names in a folder, sorted by bytes; an error when it cannot be listed.
std::expected<std::vector<std::string>, int> names_in(int dirfd) {
  // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate is handed
  // over and the caller can keep using dirfd for openat.
  int dup = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return std::unexpected(errno);
  DIR* d = fdopendir(dup);
  if (!d) {
    // errno is saved first because close may overwrite it. A failed fdopendir leaves the duplicate
    // open, so it is closed by hand.
    int e = errno;
    close(dup);
    return std::unexpected(e);
  }
  // A duplicate shares its read position with dirfd, so an earlier listing could have left it at
  // the end.
  rewinddir(d);
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* ent = readdir(d);
    if (!ent) break;
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  closedir(d);
  // readdir gives names in no fixed order; sorting makes the same folder yield the same list each
  // time.
  std::sort(names.begin(), names.end());
  return names;
}

Outcome too_many() {
  return client_calls::refused(fmt::format("the folder has over {} files to pack: too many for one zip", MAX_FILES));
}

// The whole .gitignore of an open folder, when it is a regular file there.
std::optional<std::string> read_gitignore(int dirfd) {
  // O_NOFOLLOW turns down a symbolic link, and O_NONBLOCK keeps the open from hanging on a named
  // pipe until the type is checked below.
  Fd fd(openat(dirfd, ".gitignore", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Rules are asked from the deepest folder outward and the first verdict other than none wins, so a
// nested .gitignore overrides its parents. Each set sees the path relative to its own folder:
// rules from "src" have a prefix_len of 4, so "src/gen/a.c" is matched as "gen/a.c".
Gitignore::Verdict ask(const std::vector<Walk::Ignores>& stack, const std::string& raw_rel, bool is_dir) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    auto v = it->rules.match(std::string_view(raw_rel).substr(it->prefix_len), is_dir);
    if (v != Gitignore::Verdict::none) return v;
  }
  return Gitignore::Verdict::none;
}

void git_dir(int dirfd, const std::string& prefix, const std::string& raw_prefix, Walk& w) {
  auto names = names_in(dirfd);
  if (!names) return;
  for (const auto& name : *names) {
    std::string rel = prefix + "/" + text::lossy(name);
    std::string raw = raw_prefix + "/" + name;
    // Tested before the type, so .git/hooks is counted once as a whole and never entered.
    if (git_unsafe(rel)) {
      ++w.left_out.other;
      continue;
    }
    struct stat st {};
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd sub(openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) git_dir(sub.get(), rel, raw, w);
    } else if (S_ISREG(st.st_mode)) {
      w.files.push_back(rel);
      w.raw.push_back(raw);
    } else if (S_ISLNK(st.st_mode)) {
      ++w.left_out.links;
    }
  }
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    // The source gives up the descriptor, so only one Fd closes it.
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

bool skipped_folder(std::string_view name) {
  // No listed name is longer than this, so longer ones are turned away without making a lower-case
  // copy.
  if (name.size() > 15) return false;
  auto lower = text::ascii_lower(name);
  return std::find(SKIPPED.begin(), SKIPPED.end(), lower) != SKIPPED.end();
}

// Looks for the two names side by side at any depth, ignoring ASCII case: "a/.GIT/Hooks/x"
// matches, ".git/info/config" does not.
bool git_unsafe(std::string_view path) {
  auto parts = text::split(path, '/');
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (iequal(parts[i], ".git") && (iequal(parts[i + 1], "hooks") || iequal(parts[i + 1], "config"))) return true;
  return false;
}

// Turns the result into the POSIX form, -1 with errno set. On success the caller owns the
// descriptor and must close it.
int open_below(int rootfd, std::string_view raw, int flags) {
  auto fd = platform::beneath::open(rootfd, raw, flags);
  if (!fd) {
    errno = fd.error();
    return -1;
  }
  return fd->release();
}

FolderCache::~FolderCache() {
  if (fd_ >= 0) close(fd_);
}

// Files listed one after another often share a folder, so its path is resolved only when the
// parent changes. The returned descriptor belongs to the caller; the cached folder stays with this
// object.
int FolderCache::open(std::string_view raw, int flags) {
  auto slash = raw.rfind('/');
  if (slash == std::string_view::npos) return openat(root_, std::string(raw).c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  auto parent = raw.substr(0, slash);
  // A failed open leaves fd_ negative, so the same parent is tried again on the next call.
  if (fd_ < 0 || parent != parent_) {
    if (fd_ >= 0) close(fd_);
    parent_.assign(parent);
    fd_ = open_below(root_, parent, O_RDONLY | O_DIRECTORY);
    if (fd_ < 0) return -1;
  }
  return openat(fd_, std::string(raw.substr(slash + 1)).c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

std::expected<void, Outcome> Walk::dir(int dirfd, const std::string& prefix, const std::string& raw_prefix,
                                       std::vector<Ignores>& stack) {
  bool pushed = false;
  if (auto ignore_text = read_gitignore(dirfd)) {
    auto rules = Gitignore::parse(*ignore_text);
    if (!rules.empty()) {
      // The extra 1 covers the slash after the folder's path; at the root there is neither path
      // nor slash.
      stack.push_back({std::move(rules), raw_prefix.empty() ? 0 : raw_prefix.size() + 1});
      pushed = true;
    }
  }
  // Must run on every way out, or this folder's rules would go on applying to its siblings.
  auto popper = [&] {
    if (pushed) stack.pop_back();
  };
  auto names = names_in(dirfd);
  if (!names) {
    popper();
    return std::unexpected(client_calls::failed(
        fmt::format("{}: {}", prefix.empty() ? "." : prefix, platform::files::errno_text(names.error()))));
  }
  for (const auto& raw_name : *names) {
    std::string name = text::lossy(raw_name);
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    std::string raw = raw_prefix.empty() ? raw_name : raw_prefix + "/" + raw_name;
    if (iequal(name, ".git")) continue;
    struct stat st {};
    // Links are reported as links here, so they are counted below and never followed. An entry
    // that vanished since the listing is passed over.
    if (fstatat(dirfd, raw_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The fixed list comes before the rules, so a .gitignore cannot bring such a folder back. An
      // ignored folder counts as one, whatever it holds, and is not opened.
      if (skipped_folder(name)) {
        left_out.folders.push_back(rel);
      } else if (ask(stack, raw, true) == Gitignore::Verdict::ignored) {
        ++left_out.gitignored;
      } else {
        Fd sub(openat(dirfd, raw_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
          popper();
          return std::unexpected(client_calls::failed(fmt::format("{}: {}", rel, platform::files::errno_text(errno))));
        }
        if (auto r = dir(sub.get(), rel, raw, stack); !r) {
          popper();
          return r;
        }
      }
    } else if (S_ISREG(st.st_mode)) {
      // The secret test comes first, so a secret file is named in the report even when .gitignore
      // covers it too.
      if (client_calls::secret(name)) left_out.secrets.push_back(rel);
      else if (iequal(name, ".DS_Store")) ++left_out.other;
      else if (ask(stack, raw, false) == Gitignore::Verdict::ignored) ++left_out.gitignored;
      else if (text::chars(rel) > MAX_PATH_CHARS) ++left_out.other;
      else {
        files.push_back(rel);
        this->raw.push_back(raw);
      }
    } else if (S_ISLNK(st.st_mode)) {
      ++left_out.links;
    } else {
      ++left_out.other;
    }
    // files is shared by the whole recursion, so this limits the entire tree and stops the walk at
    // the first file too many.
    if (files.size() > MAX_FILES) {
      popper();
      return std::unexpected(too_many());
    }
  }
  popper();
  return {};
}

std::expected<Walk, Outcome> walk(const std::filesystem::path& folder) {
  platform::runtime::may_block("the folder walk");
  Fd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(client_calls::failed(fmt::format(".: {}", platform::files::errno_text(errno))));
  Walk w;
  std::vector<Walk::Ignores> stack;
  if (auto r = w.dir(root.get(), "", "", stack); !r) return std::unexpected(r.error());
  return w;
}

// Appends to an existing walk. When .git is absent, a link, or a plain file as in a linked
// worktree, the open fails and nothing is added.
void git_files(int rootfd, Walk& w) {
  Fd git(openat(rootfd, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!git) return;
  git_dir(git.get(), ".git", ".git", w);
}

}  // namespace zips
