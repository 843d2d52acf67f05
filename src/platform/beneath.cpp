/*
 * Reaches files from an open folder descriptor by names that go downwards, without following
 * symbolic links below it. open_folder gives a starting descriptor; open then uses openat2, or the
 * step-by-step walk where the kernel lacks it, while make_dirs and reach go folder by folder
 * through open_one. Failures carry errno values, read before cleanup can change them. no_openat2
 * is shared between threads: once set, open goes straight to walk.
 */
#include "platform/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace platform::beneath {

namespace {

std::atomic<bool> no_openat2{false};

// The default argument is evaluated at the call, so errno is read before local descriptors are
// closed on return.
std::unexpected<int> err(int e = errno) { return std::unexpected(e); }

// The views point into rel, which must outlive them. "/a//./b/" gives "a" and "b", so a leading
// slash does not make a path absolute; ".." is kept for callers to refuse.
std::vector<std::string_view> parts_of(std::string_view rel) {
  std::vector<std::string_view> out;
  for (auto part : platform::text::split(rel, '/'))
    if (!part.empty() && part != ".") out.push_back(part);
  return out;
}

// openat2 from `dir`: beneath it, no link anywhere.
int open2(int dir, const char* path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// One component opened from its parent without following a link: a link
// answers ELOOP (O_NOFOLLOW with O_DIRECTORY may say ENOTDIR instead).
int open_one(int dir, const std::string& name, int flags, mode_t mode) {
  int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW, mode);
  // O_PATH with O_NOFOLLOW opens a link itself: a link is a link all the same.
  if (fd >= 0 && (flags & O_PATH)) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(fd);
      errno = ELOOP;
      return -1;
    }
  }
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
    // fstatat may overwrite errno, so the first error is kept. A link opened as a folder can give
    // ENOTDIR and is reported as ELOOP; a plain file keeps ENOTDIR.
    int e = errno;
    struct stat st {};
    // A folder now that was not one at the open was swapped in meanwhile: a link all the same.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISLNK(st.st_mode) || (e == ENOTDIR && (flags & O_DIRECTORY) && S_ISDIR(st.st_mode))))
      e = ELOOP;
    errno = e;
  }
  return fd;
}

// Without openat2: every folder on the way opened from the one before.
std::expected<Fd, int> walk(int dir, std::string_view rel, int flags, mode_t mode) {
  auto parts = parts_of(rel);
  for (auto p : parts)
    if (p == "..") return err(EXDEV);
  if (parts.empty()) {
    if (flags & O_CREAT) return err(EISDIR);
    int fd = ::openat(dir, ".", flags);
    return fd < 0 ? std::expected<Fd, int>(err()) : std::expected<Fd, int>(Fd(fd));
  }
  Fd held;
  int at = dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int fd = open_one(at, std::string(parts[i]), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return err();
    // Assigning closes the previous folder, which is no longer needed once its child is open; at
    // stays valid because held owns it.
    held = Fd(fd);
    at = fd;
  }
  int fd = open_one(at, std::string(parts.back()), flags, mode);
  if (fd < 0) return err();
  return Fd(fd);
}

std::string random_hex() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

void walk_without_openat2(bool on) { no_openat2 = on; }

std::expected<Fd, int> open_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err();
  return Fd(fd);
}

std::expected<Fd, int> open(int dir, std::string_view rel, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
  // ".." is refused even where it would stay beneath: callers name paths downwards only.
  for (auto p : parts_of(rel))
    if (p == "..") return err(EXDEV);
  if (!no_openat2.load(std::memory_order_relaxed)) {
    // Rebuilt from its parts, so "/a//b" reaches openat2 as "a/b"; RESOLVE_BENEATH would refuse
    // the leading slash.
    std::string path;
    for (auto p : parts_of(rel)) {
      if (!path.empty()) path += '/';
      path += p;
    }
    int fd = open2(dir, path.empty() ? "." : path.c_str(), flags, mode);
    if (fd >= 0) return Fd(fd);
    // Only a kernel without the call leads on to walk; another error is the answer itself.
    if (errno != ENOSYS) return err();
    no_openat2 = true;
  }
  return walk(dir, rel, flags, mode);
}

std::expected<Fd, int> open_dir(int dir, std::string_view rel) { return open(dir, rel, O_RDONLY | O_DIRECTORY); }

std::expected<Fd, int> make_dirs(int dir, std::string_view rel) {
  auto parts = parts_of(rel);
  for (auto p : parts)
    if (p == "..") return err(EXDEV);
  auto at = open_dir(dir, ".");
  if (!at) return at;
  for (auto p : parts) {
    std::string name(p);
    int fd = open_one(at->get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST means someone else made the name in the meantime; the open below still checks that
      // it is a folder and not a link.
      if (::mkdirat(at->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return err();
      fd = open_one(at->get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    }
    if (fd < 0) return err();
    at = Fd(fd);
  }
  return at;
}

// Goes as deep as folders exist. With a/b present, the parts a, b, c give the descriptor of b and
// entered 2, leaving c to the caller; an error other than ENOENT returns the depth reached.
std::expected<Reached, Stopped> reach(int dir, const std::vector<std::string>& parts) {
  int top = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return std::unexpected(Stopped{errno, 0});
  Reached out{Fd(top), 0};
  for (const auto& part : parts) {
    if (part == "..") return std::unexpected(Stopped{EXDEV, out.entered});
    int fd = open_one(out.dir.get(), part, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == ENOENT) break;
      return std::unexpected(Stopped{errno, out.entered});
    }
    out.dir = Fd(fd);
    ++out.entered;
  }
  return out;
}

// The path is valid only in this process and while dir stays open; it leads to the same folder
// even after a rename.
std::filesystem::path path_at(int dir, std::string_view name) {
  std::filesystem::path p = fmt::format("/proc/self/fd/{}", dir);
  if (!name.empty()) p /= std::string(name);
  return p;
}

std::expected<Fd, int> reopen(int fd, int flags) {
  int again = ::open(path_at(fd).c_str(), flags | O_CLOEXEC);
  if (again < 0) return err();
  return Fd(again);
}

std::filesystem::path where(int dir) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink(path_at(dir), ec);
  return ec ? std::filesystem::path() : p;
}

// The inverse of path_at: "/proc/self/fd/7/a/b" gives 7 and "a/b". Nine digits at most keep fd
// within int; a tenth fails the slash test below.
std::optional<Anchored> anchored(const std::filesystem::path& path) {
  constexpr std::string_view prefix = "/proc/self/fd/";
  std::string_view p = path.native();
  if (!p.starts_with(prefix)) return std::nullopt;
  p.remove_prefix(prefix.size());
  std::size_t digits = 0;
  int fd = 0;
  while (digits < p.size() && digits < 9 && p[digits] >= '0' && p[digits] <= '9') fd = fd * 10 + (p[digits++] - '0');
  if (digits == 0 || (digits < p.size() && p[digits] != '/')) return std::nullopt;
  p.remove_prefix(digits);
  while (p.starts_with('/')) p.remove_prefix(1);
  return Anchored{fd, std::string(p)};
}

// Writes a temporary file in the same folder and renames it over name, so a reader opening name
// finds the old content or the new, not a part. A link at name is itself replaced, not followed.
std::expected<void, int> replace(int dir, std::string_view name, std::string_view bytes, bool sync) {
  const std::string target(name);
  std::string temp;
  int fd = -1;
  // O_EXCL makes an existing name fail with EEXIST; only that leads to another try, with a new
  // random part.
  for (int tries = 0; tries < 8 && fd < 0; ++tries) {
    temp = fmt::format(".{}.pellora-{}-{}.tmp", platform::text::lossy(target), ::getpid(), random_hex());
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return err();
  }
  if (fd < 0) return err(EEXIST);
  Fd out(fd);
  auto fail = [&](int e) -> std::expected<void, int> {
    out = Fd();
    ::unlinkat(dir, temp.c_str(), 0);
    return err(e);
  };
  if (auto w = platform::files::write_all(out.get(), bytes); !w) return fail(errno ? errno : EIO);
  if (sync && ::fsync(out.get()) != 0) return fail(errno);
  // An existing regular file passes its permission bits on; otherwise the mode is what the create
  // above gave.
  struct stat st {};
  if (::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      ::fchmod(out.get(), st.st_mode & 07777) != 0)
    return fail(errno);
  // Released first, so fail cannot close the number a second time; an error reported only at close
  // still prevents the rename.
  if (::close(out.release()) != 0) return fail(errno);
  if (::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) return fail(errno);
  return {};
}

// Unlinking first handles files and links, without touching what a link points to. A folder
// answers EISDIR or EPERM and is emptied, then removed; each level of nesting holds one descriptor
// open.
std::expected<void, int> remove_tree(int dir, std::string_view name) {
  const std::string n(name);
  if (::unlinkat(dir, n.c_str(), 0) == 0) return {};
  if (errno != EISDIR && errno != EPERM) return err();
  int fd = open_one(dir, n, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return err();
  Fd sub(fd);
  // Entries that keep coming back are not chased for ever.
  for (int round = 0; round < 4; ++round) {
    auto listed = entries(sub.get());
    if (!listed) return err(listed.error());
    if (listed->empty()) break;
    for (const auto& e : *listed)
      if (auto r = remove_tree(sub.get(), e.name); !r && r.error() != ENOENT) return r;
  }
  // Entries still left after four rounds make this fail with ENOTEMPTY.
  if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0) return err();
  return {};
}

std::expected<std::vector<Entry>, int> entries(int dir) {
  std::vector<Entry> out;
  alignas(8) char buf[32768];
  // The reading position is the descriptor's: start from the top each time.
  if (::lseek(dir, 0, SEEK_SET) < 0) return err();
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err();
    }
    if (n == 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      std::string_view nm = d->d_name;
      if (nm == "." || nm == "..") continue;
      unsigned char type = d->d_type;
      // Some file systems do not report a type; if fstatat fails too, the entry keeps DT_UNKNOWN.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = IFTODT(st.st_mode);
      }
      out.push_back({std::string(nm), type});
    }
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

std::expected<std::string, int> read_up_to(int fd, std::size_t limit, std::size_t hint) {
  return platform::files::read_fd(fd, limit, hint);
}

}  // namespace platform::beneath
