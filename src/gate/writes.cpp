/*
 * Carries out the agent's changes to files under a root folder: writing, editing, deleting and
 * saving files, and setting two variables in the root's .env. The first four pass the requested
 * path through target, which checks it and hands back a Target: an open folder descriptor, the
 * folders still to be made and the path to use. They then call kept before touching the disk and
 * recorded afterwards, so the journal holds both sides of the change for undo. If a step fails
 * after kept succeeded, recorded runs as well, so that the journal learns what is really there.
 * New content goes to a temporary file beside its target first and takes the final name once
 * complete.
 */
#include "gate/writes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <random>
#include <system_error>

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;
using client_calls::failed;
using client_calls::refused;
using client_calls::joined;

namespace writes {

namespace {

// Compares whole path components without regard to ASCII case, so "a/.GIT/config" matches while
// "a/.github/x" does not.
bool has_git_part(const fs::path& rel) {
  for (const auto& c : rel)
    if (platform::text::ascii_lower(c.native()) == ".git") return true;
  return false;
}

// Wraps an Outcome as the error side, so functions with different expected value types can share
// one short return form.
std::unexpected<Outcome> no(Outcome o) { return std::unexpected(std::move(o)); }

Outcome io(std::string_view shown, std::string_view text) { return client_calls::io_failed(shown, text); }

// Where a chain of links ends, followed by their texts (the last one may be
// missing): the path a write through the link would create or change.
std::optional<fs::path> landing(fs::path at) {
  // Forty hops bound the walk, so links that point at each other end in nullopt instead of looping
  // forever.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    auto st = fs::symlink_status(at, ec);
    // Reached at the first thing that is not a link, which may be missing. weakly_canonical
    // resolves the part that exists and appends the rest as text, so a dangling link still yields
    // the path it would create.
    if (ec || !fs::is_symlink(st)) return fs::weakly_canonical(at, ec);
    auto to = fs::read_symlink(at, ec);
    if (ec) return std::nullopt;
    // A relative link text counts from the folder holding the link: "/w/a/l" with the text "../b"
    // becomes "/w/b".
    at = (to.is_absolute() ? to : at.parent_path() / to).lexically_normal();
  }
  return std::nullopt;
}

std::string guarded_message(std::string_view shown) {
  return fmt::format(
      "{}: the folder's Pellora settings are changed by the user, not by the agent (except in Fully free)", shown);
}

// Gives 16 hex digits, padded with zeros. Each thread has its own generator, so calls from several
// threads need no lock.
std::string random_hex() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:016x}", gen());
}

// Writes every byte, flushed to stable storage; the system's text on failure.
std::expected<void, std::string> write_all(int fd, std::string_view bytes, bool sync = true) {
  // A failed write returns before the fsync, so the text reported belongs to the first thing that
  // went wrong.
  if (auto w = platform::files::write_all(fd, bytes); !w) return w;
  if (sync && ::fsync(fd) != 0) return std::unexpected(platform::files::errno_text(errno));
  return {};
}

// A last line without a line end still counts: "a\nb" and "a\nb\n" both give 2, and empty text
// gives 0.
std::size_t line_count(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t n = static_cast<std::size_t>(std::ranges::count(s, '\n'));
  return s.back() == '\n' ? n : n + 1;
}

// Looks at the entry itself, so a dangling link counts as a link. A missing path or a failed
// lookup gives false.
bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}


}  // namespace

// Records the state after a change; a change that can't be recorded is
// reported, since it would be missing from the list and from undo.
std::optional<Outcome> recorded(changes::Journal* journal, const std::string& shown, const fs::path& real) {
  // Without a journal there is nothing to record, and nullopt means no problem. Callers on a
  // failure path ignore the result because they already have an error to return.
  if (!journal) return std::nullopt;
  auto done = journal->after(shown, real);
  if (done) return std::nullopt;
  return failed(fmt::format("{}: changed, but the change couldn't be recorded for undo: {}", shown, done.error()));
}

// Turns the agent's path into a Target or a refusal. It first walks the folders by path to give
// precise messages and resolve links, then opens the same folders again from the root's
// descriptor. Nothing is created here; folders that don't exist are listed in missing for
// make_parents.
std::expected<Target, Outcome> target(const fs::path& root, std::string_view path) {
  auto parts = client_calls::shape(path);
  if (!parts) return no(parts.error());
  std::string p = joined(*parts);
  if (parts->empty()) return no(refused("the folder itself can't be written or deleted"));
  if (client_calls::secret(parts->back()))
    return no(refused(fmt::format("{}: a secret file is never changed by Pellora (change it yourself)", p)));
  fs::path base = root;
  bool via_link = false;
  // Covers the folders on the way and leaves out the last part, which may be missing, a file or a
  // link and is judged by the caller.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    fs::path cur = base / (*parts)[i];
    std::string prefix = joined({parts->begin(), parts->begin() + static_cast<std::ptrdiff_t>(i) + 1});
    std::error_code ec;
    auto st = fs::symlink_status(cur, ec);
    // A missing entry can also set the error code, so not_found is let through here and handled as
    // a folder still to be made.
    if (ec && st.type() != fs::file_type::not_found) return no(io(prefix, ec.message()));
    if (st.type() == fs::file_type::not_found) {
      // The walk goes on below a missing folder: the parts after it are missing too and simply
      // extend base.
      base = cur;
    } else if (fs::is_directory(st)) {
      base = cur;
    } else if (fs::is_symlink(st)) {
      auto real = fs::canonical(cur, ec);
      if (ec) return no(failed(fmt::format("{}: a broken link", prefix)));
      // An empty relative path means outside, unless the link leads to the root itself. A link
      // into a .git folder is refused in the same way.
      std::string below = client_calls::relative(root, real);
      if ((real != root && below.empty()) || has_git_part(below))
        return no(refused(fmt::format("{}: outside the folder (a link leads out of it)", prefix)));
      if (!fs::is_directory(real, ec)) return no(failed(fmt::format("{} is a file, not a folder", prefix)));
      // The walk continues from the resolved folder, so base no longer matches the path as typed.
      // via_link remembers this for the settings check and for the error texts below.
      base = real;
      via_link = true;
    } else {
      return no(failed(fmt::format("{} is a file, not a folder", prefix)));
    }
  }
  fs::path real = base / parts->back();
  // A folder on the way or a link at the end (dangling or not) that leads
  // onto the folder's settings files: writing through it would change them.
  if (via_link || is_link(real)) {
    // The end is resolved again as a whole because the typed path can look harmless while its real
    // place, seen from the root, is a protected settings file.
    auto lands = landing(real);
    if (lands && client_calls::is_protected(root, client_calls::relative(root, *lands)))
      return no(refused(guarded_message(p)));
  }
  // From here on the folder is reached from the root's descriptor, never
  // again by its path.
  std::vector<std::string> below;
  // With root "/w" and base "/w/a/b" this gives "a" and "b". When base is the root, the relative
  // path is "." and the list stays empty.
  for (const auto& c : base.lexically_relative(root))
    if (c != ".") below.push_back(c.native());
  auto top = platform::beneath::open_folder(root);
  if (!top) return no(failed(fmt::format("the folder is not available: {}", platform::files::errno_text(top.error()))));
  auto reached = platform::beneath::reach(top->get(), below);
  if (!reached) {
    // The number is the position of the folder that failed: for "a/b/c.txt" and position 1, the
    // prefix shown is "a/b".
    const auto [err, at] = reached.error();
    // Without a link on the way the folders below the root are the path's own.
    std::string prefix = via_link ? p : joined({parts->begin(), parts->begin() + static_cast<std::ptrdiff_t>(at) + 1});
    // A folder that passed the walk above may have become a link since. These two errors are
    // reported as a path that leads out, not as a disk error.
    if (err == ELOOP || err == EXDEV) return no(client_calls::leads_out(prefix));
    if (err == ENOTDIR) return no(failed(fmt::format("{} is a file, not a folder", prefix)));
    return no(io(prefix, platform::files::errno_text(err)));
  }
  // The parts that could not be entered become missing: with below "a", "b" and one entered, dir
  // is "a" and missing holds "b".
  Target t{p, {}, std::make_shared<platform::beneath::Fd>(std::move(reached->dir)),
           {below.begin() + static_cast<std::ptrdiff_t>(reached->entered), below.end()}};
  // The working path starts from the opened descriptor, not from the root's text, then gains the
  // missing folders and the file name.
  t.real = platform::beneath::path_at(t.dir->get());
  for (const auto& m : t.missing) t.real /= m;
  t.real /= parts->back();
  return t;
}

// Builds the same tail as real, missing folders then file name, but on top of where() instead of
// path_at().
fs::path lasting(const Target& t) {
  fs::path p = platform::beneath::where(t.dir->get());
  for (const auto& m : t.missing) p /= m;
  return p / t.real.filename();
}

// Afterwards dir is the deepest folder made, missing is empty and real is rebuilt on the new
// descriptor. A second call therefore does nothing, and a copy of real taken earlier no longer
// matches the Target.
std::expected<void, std::string> make_parents(Target& t) {
  if (t.missing.empty()) return {};
  auto made = platform::beneath::make_dirs(t.dir->get(), joined(t.missing));
  if (!made) return std::unexpected(platform::files::errno_text(made.error()));
  t.dir = std::make_shared<platform::beneath::Fd>(std::move(*made));
  t.missing.clear();
  t.real = platform::beneath::path_at(t.dir->get()) / t.real.filename();
  return {};
}

namespace {

// A replacement written beside its target and not yet in place: `put`
// renames it over the target; dropped without that, it is removed.
class Staged {
 public:
  // Owns both the open descriptor and the file's name on disk. An empty temp_ means there is
  // nothing left to remove.
  Staged() = default;
  Staged(fs::path temp, int fd) : temp_(std::move(temp)), fd_(fd) {}
  // A moved-from path has no guaranteed content, so it is cleared by hand; otherwise the old
  // object's destructor could unlink the file the new one owns.
  Staged(Staged&& o) noexcept : temp_(std::move(o.temp_)), fd_(std::exchange(o.fd_, -1)) { o.temp_.clear(); }
  Staged& operator=(Staged&&) = delete;
  ~Staged() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  int fd() const { return fd_; }
  std::expected<void, std::string> put(const fs::path& path) {
    // Giving up the descriptor before closing keeps the destructor from closing it a second time,
    // even when close reports an error.
    int closing = std::exchange(fd_, -1);
    // close can report a write that failed late, so its error stops the rename and leaves the
    // target as it was.
    if (::close(closing) != 0) return std::unexpected(platform::files::errno_text(errno));
    if (::rename(temp_.c_str(), path.c_str()) != 0) return std::unexpected(platform::files::errno_text(errno));
    // From here the bytes live under the target's name. Forgetting the temporary name keeps the
    // destructor from unlinking it.
    temp_.clear();
    return {};
  }

 private:
  fs::path temp_;
  int fd_ = -1;
};

// The bytes written to a temporary file beside `path` (made with its
// folders), with the target's permission bits, not yet synced.
std::expected<Staged, std::string> stage(const fs::path& path, std::string_view bytes) {
  // The temporary file must share the target's folder, since a rename replaces a file in one step
  // only within one file system.
  fs::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return std::unexpected(std::string("no parent folder"));
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string name = platform::text::lossy(path.filename().native());
  // A name no one can guess, created exclusively: a link planted beside the
  // target is never followed.
  int fd = -1;
  fs::path temp;
  // Only a name that is already taken is worth another try; other errors return at once. Eight
  // taken names in a row end as EEXIST.
  for (int tries = 0; tries < 8 && fd < 0; ++tries) {
    temp = parent / fmt::format(".{}.pellora-{}-{}.tmp", name, ::getpid(), random_hex());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return std::unexpected(platform::files::errno_text(errno));
  }
  if (fd < 0) return std::unexpected(platform::files::errno_text(EEXIST));
  // Ownership passes here, so the error returns below close and remove the temporary file by
  // themselves.
  Staged staged(std::move(temp), fd);
  if (auto w = platform::files::write_all(fd, bytes); !w) return std::unexpected(w.error());
  // Only when they differ: setting the bits again is another change of the
  // file's metadata to wait for.
  struct stat st{}, now{};
  // If the target is missing, stat fails and the new file keeps the mode given by the umask. If
  // fstat fails, the two modes can't be compared and the bits are set anyway.
  if (::stat(path.c_str(), &st) == 0 && (::fstat(fd, &now) != 0 || (now.st_mode & 07777) != (st.st_mode & 07777)) &&
      ::fchmod(fd, st.st_mode & 07777) != 0)
    return std::unexpected(platform::files::errno_text(errno));
  return staged;
}

// A write or an edit of a file that is there, kept for undo: the new bytes
// are written beside it first and synced in the same wait as the journal's
// record, then renamed into place, so the change waits for the disk once.
// Elsewhere (new folders to make first): kept, then replaced.
std::expected<void, Outcome> keep_and_replace(changes::Journal* journal, Target& t, std::string_view bytes) {
  const std::string& p = t.shown;
  // With no journal, kept and recorded do nothing and this is a plain replacement. With missing
  // folders, staging first isn't possible, because the folder for the temporary file doesn't exist
  // yet.
  if (!journal || !t.missing.empty()) {
    if (auto k = kept(journal, p, t.real, "changed", bytes); !k) return k;
    // The journal was told what the file would be: on a failure it is told what it is.
    if (auto m = make_parents(t); !m) {
      // Called after make_parents or replace_file has failed, so it reads the state actually left
      // on disk.
      recorded(journal, p, t.real);
      return no(io(p, m.error()));
    }
    if (auto w = replace_file(t.real, bytes); !w) {
      recorded(journal, p, t.real);
      return no(io(p, w.error()));
    }
    return {};
  }
  // Staging comes before kept, so a full disk or a refused open ends the change before the journal
  // has heard of it.
  auto staged = stage(t.real, bytes);
  if (!staged) return no(io(p, staged.error()));
  ::sync_file_range(staged->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  // Hands the staged descriptor to the journal as the extra file to sync. If keeping fails, the
  // staged file is dropped and the target stays unchanged.
  if (auto k = kept(journal, p, t.real, "changed", bytes, staged->fd()); !k) return k;
  if (auto w = staged->put(t.real); !w) {
    recorded(journal, p, t.real);
    return no(io(p, w.error()));
  }
  return {};
}

}  // namespace

// Syncing before the rename keeps the target's name from pointing at bytes that have not reached
// the disk. Any failure before the rename leaves the old file in place, and Staged removes the
// temporary one.
std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes, bool sync) {
  auto staged = stage(path, bytes);
  if (!staged) return std::unexpected(staged.error());
  if (sync && ::fsync(staged->fd()) != 0) return std::unexpected(platform::files::errno_text(errno));
  return staged->put(path);
}

// Gives a finished temporary file its final name without replacing something that turned up there
// meanwhile. On failure the temporary file stays, and the caller removes it.
std::expected<void, Outcome> move_new(const fs::path& temp, const fs::path& target, std::string_view shown) {
  std::string name = target.has_filename() ? platform::text::lossy(target.filename().native()) : std::string(shown);
  auto appeared = refused(fmt::format("{} appeared while it downloaded: pick another path", name));
  // link fails with EEXIST when the name is taken, so checking and creating are a single step. The
  // file briefly has two names until the temporary one is unlinked.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return {};
  }
  if (errno == EEXIST) return no(appeared);
  std::error_code ec;
  // The link may have failed for another reason. Anything but a definite not_found counts as
  // present, including a lookup that itself failed.
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return no(appeared);
  // Without hard links: renameat2's no-replace keeps the promise where the
  // file system has it.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return no(appeared);
  if (::rename(temp.c_str(), target.c_str()) != 0) return no(io(shown, platform::files::errno_text(errno)));
  return {};
}

// Must run before the file is touched: an error here means no undo copy exists and the caller has
// to stop. When the new bytes are known, coming lets the journal have their print in advance.
std::expected<void, Outcome> kept(changes::Journal* journal, const std::string& shown, const fs::path& real,
                                  std::string_view done, std::optional<std::string_view> coming, int also) {
  if (!journal) return {};
  // Every caller replaces the path by a rename or unlinks it.
  auto k = journal->before(shown, real, coming ? std::optional(changes::print_of(*coming)) : std::nullopt, true, also);
  if (!k) return no(failed(fmt::format("{}: couldn't keep it for undo, so it wasn't {}: {}", shown, done, k.error())));
  return {};
}

// Creates a file or replaces it whole. Links and folders are turned away first, and the size limit
// applies to the old file, since that is what undo must keep.
Outcome write(const fs::path& root, const platform::Value& args, changes::Journal* journal) {
  auto t = target(root, client_calls::text(args, "path"));
  if (!t) return t.error();
  const auto& p = t->shown;
  // A reference into the Target, not a copy: when keep_and_replace makes folders it rebuilds real,
  // and recorded below then uses the new path.
  const auto& real = t->real;
  if (is_link(real)) return refused(fmt::format("{} is a link: write the file it points to instead", p));
  std::error_code ec;
  if (fs::is_directory(real, ec)) return failed(fmt::format("{} is a folder", p));
  auto st = fs::symlink_status(real, ec);
  bool created = ec || st.type() == fs::file_type::not_found;
  if (!created) {
    auto size = fs::file_size(real, ec);
    if (!ec && size > KEPT_MAX) return failed(fmt::format("{} is too large to replace with a copy kept for undo", p));
  }
  const std::string content = client_calls::text(args, "content");
  if (auto w = keep_and_replace(journal, *t, content); !w) return w.error();
  // By now the file has changed, yet a failed record is returned in place of the success result,
  // so the caller learns that undo lacks it.
  if (auto r = recorded(journal, p, real)) return *r;
  platform::Value v = platform::Value::object();
  v["created"] = created;
  v["lines"] = line_count(content);
  v["path"] = p;
  v["written"] = content.size();
  return Outcome::of(std::move(v));
}

// Replaces exact text in an existing UTF-8 file. The matches are counted before anything is built,
// so an ambiguous request changes nothing.
Outcome edit(const fs::path& root, const platform::Value& args, changes::Journal* journal) {
  auto t = target(root, client_calls::text(args, "path"));
  if (!t) return t.error();
  const auto& p = t->shown;
  const auto& real = t->real;
  if (is_link(real)) return refused(fmt::format("{} is a link: edit the file it points to instead", p));
  std::error_code ec;
  if (fs::is_directory(real, ec)) return failed(fmt::format("{} is a folder", p));
  auto size = fs::file_size(real, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return failed(fmt::format("no such file: {} (write it whole instead)", p));
    return io(p, ec.message());
  }
  if (size > EDIT_MAX) return failed(fmt::format("{} is over 2 MB: not edited", p));
  auto bytes = platform::files::read_small(real, EDIT_MAX, false);
  if (!bytes) return io(p, bytes.error().message.empty() ? "can't be read" : bytes.error().message);
  const std::string& body = *bytes;
  if (client_calls::binary(body)) return failed(fmt::format("{} is a binary file", p));
  if (!platform::text::is_utf8(body)) return failed(fmt::format("{} is not UTF-8 text: not edited", p));
  const std::string old = client_calls::text(args, "old"), repl = client_calls::text(args, "new");
  // An empty search text matches at every position and would never advance the counting loop
  // below.
  if (old.empty()) return failed("an edit needs the text to replace (old)");
  std::size_t n = 0;
  // Counts matches that don't overlap: "aa" in "aaaa" gives 2. The replacing loop steps the same
  // way, so both agree on the number.
  for (std::size_t at = body.find(old); at != std::string::npos; at = body.find(old, at + old.size())) ++n;
  const bool all = args.is_object() && args.contains("replace_all") && args["replace_all"] == true;
  if (n == 0)
    return failed(fmt::format("{}: the text to replace isn't in the file (read it again: it may have changed)", p));
  if (n > 1 && !all)
    return failed(fmt::format(
        "{}: the text to replace is there {} times: give more of it around, so it is there once, or replace all", p, n));
  std::string out;
  out.reserve(body.size());
  std::size_t from = 0;
  // Copies the text between matches and skips over each match. For "a b a" with "a" to "xx", from
  // goes 0, 1, 5 and the result is "xx b xx". The search runs on the original body, so inserted
  // text is never matched again.
  for (std::size_t at = body.find(old); at != std::string::npos; at = body.find(old, from)) {
    out.append(body, from, at - from);
    out += repl;
    from = at + old.size();
    if (!all) break;
  }
  out.append(body, from);
  if (auto w = keep_and_replace(journal, *t, out); !w) return w.error();
  if (auto r = recorded(journal, p, real)) return *r;
  platform::Value v = platform::Value::object();
  v["path"] = p;
  // Without replace_all the count was already forced to be exactly one.
  v["replaced"] = all ? n : 1;
  return Outcome::of(std::move(v));
}

// Gathers the files below a folder, depth first, and adds up their sizes. One .git entry or secret
// file at any depth it reaches refuses the whole deletion; folders themselves are not listed, so a
// tree of empty folders yields an empty list.
std::expected<void, Outcome> collect(const std::shared_ptr<platform::beneath::Fd>& dir, const std::string& shown,
                                     std::vector<Listed>& list, std::uintmax_t& total) {
  auto listed = platform::beneath::entries(dir->get());
  if (!listed) return no(io(shown, platform::files::errno_text(listed.error())));
  for (const auto& e : *listed) {
    const std::string name = platform::text::lossy(e.name);
    const std::string rel = fmt::format("{}/{}", shown, name);
    if (platform::text::ascii_lower(name) == ".git")
      return no(refused(fmt::format("{} holds a git repository ({}): not deleted whole", shown, rel)));
    if (client_calls::secret(name))
      return no(refused(fmt::format("{} holds a secret file ({}): delete that one yourself first", shown, rel)));
    if (e.type == DT_DIR) {
      auto sub = platform::beneath::open_dir(dir->get(), e.name);
      // One that became a link since it was listed is removed as a link.
      if (!sub && sub.error() == ELOOP) continue;
      if (!sub) return no(io(rel, platform::files::errno_text(sub.error())));
      if (auto deeper = collect(std::make_shared<platform::beneath::Fd>(std::move(*sub)), rel, list, total); !deeper)
        return deeper;
      // One entry past the limit is enough for remove to refuse, so the walk stops early here and
      // the list is then only partial.
      if (list.size() > DELETE_FILES) return {};
      continue;
    }
    // The size is the entry's own, so a link counts with its own length and not its target's. A
    // failed lookup adds nothing to the total.
    struct stat lst{};
    if (::fstatat(dir->get(), e.name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0)
      total += static_cast<std::uintmax_t>(lst.st_size);
    // The entry takes a share of dir, so the descriptor its path was built from stays open after
    // this call returns.
    list.push_back({rel, platform::beneath::path_at(dir->get(), e.name), dir});
    if (list.size() > DELETE_FILES) return {};
  }
  return {};
}

// Deletes a file, a link or a folder tree. For a folder, all limits are checked and each listed
// file is kept before the first one is removed, so a refusal leaves the tree whole.
Outcome remove(const fs::path& root, const platform::Value& args, changes::Journal* journal) {
  auto t = target(root, client_calls::text(args, "path"));
  if (!t) return t.error();
  const auto& p = t->shown;
  const auto& real = t->real;
  std::error_code ec;
  auto st = fs::symlink_status(real, ec);
  // Tested before ec because a missing path may set the error code as well and would otherwise be
  // reported as a disk error.
  if (st.type() == fs::file_type::not_found) return failed(fmt::format("no such file or folder: {}", p));
  if (ec) return io(p, ec.message());
  platform::Value v = platform::Value::object();
  if (fs::is_directory(st)) {
    std::vector<Listed> list;
    std::uintmax_t total = 0;
    auto folder = platform::beneath::open_dir(t->dir->get(), real.filename().native());
    if (!folder) {
      if (folder.error() == ELOOP) return client_calls::leads_out(p);
      return io(p, platform::files::errno_text(folder.error()));
    }
    if (auto c = collect(std::make_shared<platform::beneath::Fd>(std::move(*folder)), p, list, total); !c)
      return c.error();
    const std::size_t count = list.size();
    const bool recursive = args.is_object() && args.contains("recursive") && args["recursive"] == true;
    // A folder without files may go without the recursive flag, even when it holds empty
    // subfolders.
    if (count > 0 && !recursive)
      return failed(fmt::format("{} is a folder with {} files: delete it with all in it, or each file", p, count));
    if (total > DELETE_MAX || count > DELETE_FILES)
      return failed(fmt::format("{} is too large to delete with copies kept for undo ({} files)", p, count));
    for (const auto& f : list)
      if (auto k = kept(journal, f.shown, f.real); !k) return k.error();
    if (auto gone = platform::beneath::remove_tree(t->dir->get(), real.filename().native()); !gone) {
      // The journal was told the files would be gone: it is told which are.
      for (const auto& f : list) recorded(journal, f.shown, f.real);
      if (gone.error() == ELOOP) return client_calls::leads_out(p);
      return io(p, platform::files::errno_text(gone.error()));
    }
    std::optional<Outcome> unrecorded;
    // Goes on after a failure so the remaining files are still recorded; the first failure is the
    // one returned.
    for (const auto& f : list)
      if (auto r = recorded(journal, f.shown, f.real); r && !unrecorded) unrecorded = std::move(r);
    if (unrecorded) return *unrecorded;
    v["deleted"] = "folder";
    v["files"] = count;
    v["path"] = p;
    return Outcome::of(std::move(v));
  }
  // A link is deleted as a link, so its target's size, which file_size would report, doesn't
  // matter.
  const bool link = fs::is_symlink(st);
  if (!link) {
    auto size = fs::file_size(real, ec);
    if (!ec && size > KEPT_MAX) return failed(fmt::format("{} is too large to delete with a copy kept for undo", p));
  }
  if (auto k = kept(journal, p, real); !k) return k.error();
  if (::unlinkat(t->dir->get(), real.filename().c_str(), 0) != 0) {
    // errno is copied first because recorded makes calls of its own that can overwrite it.
    const int e = errno;
    recorded(journal, p, real);
    return io(p, platform::files::errno_text(e));
  }
  if (auto r = recorded(journal, p, real)) return *r;
  v["deleted"] = link ? "link" : "file";
  v["files"] = 1;
  v["path"] = p;
  return Outcome::of(std::move(v));
}

// Saves bytes under a name that must be free, checked once here and again in move_new when the
// file is put in place.
Outcome save(const fs::path& root, std::string_view path, std::string_view bytes, changes::Journal* journal) {
  auto t = target(root, path);
  if (!t) return t.error();
  const auto& p = t->shown;
  const auto& real = t->real;
  std::error_code ec;
  // The entry itself is examined, so even a dangling link counts as existing and is refused.
  if (fs::symlink_status(real, ec).type() != fs::file_type::not_found)
    return refused(fmt::format("{} exists: pick another path", p));
  if (auto k = kept(journal, p, real); !k) return k.error();
  // On a failure the journal is told what is there (something may have
  // appeared meanwhile).
  if (auto m = make_parents(*t); !m) {
    recorded(journal, p, real);
    return io(p, m.error());
  }
  // Taken only after make_parents, which may have rebuilt real on the new folder's descriptor.
  fs::path parent = real.parent_path();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
  fs::path temp = parent / fmt::format(".{}.pellora-{}-{}.tmp", platform::text::lossy(real.filename().native()),
                                       ::getpid(), nanos < 0 ? 0 : nanos);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    recorded(journal, p, real);
    return io(p, platform::files::errno_text(e));
  }
  auto w = write_all(fd, bytes);
  // A close error is reported only if the write went well, so it doesn't hide the earlier cause.
  if (::close(fd) != 0 && w) w = std::unexpected(platform::files::errno_text(errno));
  if (!w) {
    ::unlink(temp.c_str());
    recorded(journal, p, real);
    return io(p, w.error());
  }
  if (auto m = move_new(temp, real, p); !m) {
    ::unlink(temp.c_str());
    recorded(journal, p, real);
    return m.error();
  }
  if (auto r = recorded(journal, p, real)) return *r;
  platform::Value v = platform::Value::object();
  v["bytes"] = bytes.size();
  v["created"] = true;
  v["path"] = p;
  return Outcome::of(std::move(v));
}

namespace {

constexpr std::string_view ENV_NAMES = "VANTOR_URL and VANTOR_TOKEN";

// Accepts one non-empty word of at most 2000 bytes. Line ends are barred because the value becomes
// one line of .env, and a break would start another entry.
bool env_value(std::string_view name, const platform::Value& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 2000) return false;
  // The length 5 is spelled out because the set begins with a NUL, at which a plain C string would
  // end.
  if (s.find_first_of(std::string_view("\0 \t\n\r", 5)) != std::string::npos) return false;
  if (name == "VANTOR_URL" && !s.starts_with("http://") && !s.starts_with("https://")) return false;
  return true;
}

}  // namespace

// Sets one or both variables in the root's .env and leaves its other entries in place. It uses
// neither target nor the journal, so no undo copy is made.
Outcome env_set(const fs::path& root, const platform::Value& args) {
  const platform::Value* values = args.is_object() && args.contains("values") ? &args["values"] : nullptr;
  if (!values || !values->is_object() || values->empty() || values->size() > 2)
    return refused(fmt::format("env.set takes {}", ENV_NAMES));
  std::map<std::string, std::string> set;
  // A value that isn't a string becomes "" only for the moment: the loop below checks the original
  // value and refuses it.
  for (const auto& [name, value] : values->items()) set[name] = value.is_string() ? value.get<std::string>() : "";
  // All names and values are checked before the file is read, so one bad entry means that none is
  // written.
  for (const auto& [name, _] : set) {
    if (name != "VANTOR_URL" && name != "VANTOR_TOKEN")
      return refused(
          fmt::format("env.set writes only {}, not {}", ENV_NAMES, platform::text::first_chars(name, 64)));
    if (!env_value(name, (*values)[name])) return refused(fmt::format("not a value for {} in .env", name));
  }
  const fs::path env = root / ".env";
  if (is_link(env)) return refused(".env is a link: it isn't written");
  std::string text;
  if (auto read = platform::files::read_small(env, 16u << 20, false); read) {
    text = std::move(*read);
  } else if (read.error().kind != platform::files::ReadError::missing) {
    return failed(fmt::format(".env: {}", read.error().message.empty() ? "can't be read" : read.error().message));
  }
  if (!platform::text::is_utf8(text)) return failed(".env: not UTF-8 text");
  std::vector<std::string> lines;
  std::map<std::string, bool> done;
  for (auto line : platform::text::split(text, '\n')) {
    // Line ends are written back as "\n", so a file with "\r\n" comes out converted.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view body = platform::text::trim_start(line);
    // The prefix is dropped only for finding the name. Lines with other names are kept with it,
    // while a replaced line is written without it.
    if (body.starts_with("export ")) body.remove_prefix(7);
    auto eq = body.find('=');
    if (eq != std::string_view::npos) {
      std::string name(platform::text::trim(body.substr(0, eq)));
      if (auto it = set.find(name); it != set.end()) {
        if (!done[name]) lines.push_back(name + "=" + it->second);
        done[name] = true;
        continue;
      }
    }
    lines.emplace_back(line);
  }
  // split gives one empty piece after a final line end: it is not a line.
  if (!text.empty() && text.back() == '\n' && !lines.empty() && lines.back().empty()) lines.pop_back();
  if (text.empty()) lines.clear();
  // Names not found in the file go at the end, in the map's sorted order: VANTOR_TOKEN before
  // VANTOR_URL.
  for (const auto& [name, value] : set)
    if (!done[name]) lines.push_back(name + "=" + value);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  if (auto w = replace_file(env, out); !w) return failed(fmt::format(".env: {}", w.error()));
  // replace_file carries over the old file's permission bits, or the umask's for a new file, so
  // the mode is narrowed to the owner here.
  if (::chmod(env.c_str(), 0600) != 0) return failed(fmt::format(".env: {}", platform::files::errno_text(errno)));
  platform::Value v = platform::Value::object();
  platform::Value keys = platform::Value::array();
  // Only the names are returned, so the values don't appear in the result.
  for (const auto& [name, _] : set) keys.push_back(name);
  v["keys"] = std::move(keys);
  v["path"] = ".env";
  return Outcome::of(std::move(v));
}

}  // namespace writes
