#include "gate/changes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "gate/writes.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;

namespace changes {

namespace {

// Guards nothing but the journals' files: every read-modify-write of a log.
std::mutex LOCK;

constexpr std::size_t LOG_CAP = std::size_t{256} << 20;
constexpr std::uintmax_t NEW_MAX = 20971520;

struct Fnv {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  std::uint64_t n = 0;
  void add(std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
    n += s.size();
  }
  std::string text() const { return fmt::format("{:016x}-{}", h, n); }
};

std::optional<std::string> opt_str(const platform::Value& v, const char* key) {
  if (!v.contains(key) || !v[key].is_string()) return std::nullopt;
  return v[key].get<std::string>();
}

platform::Value opt_json(const std::optional<std::string>& s) { return s ? platform::Value(*s) : platform::Value(); }

platform::Value entry_json(const Entry& e) {
  platform::Value v = platform::Value::object();
  v["path"] = e.path;
  v["before"] = opt_json(e.before);
  v["before_print"] = opt_json(e.before_print);
  v["link"] = e.link;
  v["after"] = opt_json(e.after);
  v["at"] = e.at;
  return v;
}

// One element of log.json as the two-space dump of the whole array shows it
// (one level in), so that a log is put together from the texts of its entries
// without serialising the unchanged ones again. Strings are dumped escaped, so
// every line break here is the dump's own.
std::string entry_text(const Entry& e) {
  const std::string one = entry_json(e).dump(2);
  std::string out;
  out.reserve(one.size() + 16);
  out += "  ";
  for (char c : one) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

std::string log_text(const std::vector<std::string>& texts) {
  if (texts.empty()) return "[]";
  std::size_t n = 4;
  for (const auto& t : texts) n += t.size() + 2;
  std::string out;
  out.reserve(n);
  out += "[\n";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ",\n";
    out += texts[i];
  }
  out += "\n]";
  return out;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    auto at = text.find('\n', from);
    std::string_view line = text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return out;
}

// The fingerprint now of a display path under the root; none when the
// target is refused.
std::optional<std::string> print_now(const fs::path& root, const std::string& path) {
  auto t = writes::target(root, path);
  if (!t) return std::nullopt;
  return print(t->real);
}

std::expected<std::string, std::string> read_copy(const fs::path& p) {
  auto r = platform::files::read_small(p, NEW_MAX + 4096, false);
  if (!r) {
    if (r.error().kind == platform::files::ReadError::missing) return std::unexpected(fmt::format("{}: no such file", p.string()));
    return std::unexpected(r.error().message.empty() ? fmt::format("{}: can't be read", p.string()) : r.error().message);
  }
  return std::move(*r);
}

std::vector<Entry>::iterator find(std::vector<Entry>& entries, const std::string& path) {
  return std::ranges::find(entries, path, &Entry::path);
}

// The entries of each log as last read or written, taken again only while the
// file is the same one (a save always makes a new file): a chat's thousandth
// change then costs no reading of the other 999.
struct Cached {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::vector<Entry> entries;
  std::vector<std::string> texts;  // each entry's text in the file; empty when not yet made
};
std::map<fs::path, Cached>& cache() {
  static auto* c = new std::map<fs::path, Cached>;
  return *c;
}

std::optional<Cached> file_id(const fs::path& log) {
  struct stat st{};
  if (::stat(log.c_str(), &st) != 0) return std::nullopt;
  Cached c;
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  c.size = st.st_size;
  c.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return c;
}

bool same_file(const Cached& a, const Cached& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

// Runs `work(i)` for i in [0, n) at once on the calling thread and up to 15
// threads kept for it: the few syncs of one save wait together, and starting
// threads for every save cost about as much as the wait. Callers take turns.
class Helpers {
 public:
  static Helpers& get() {
    static auto* h = new Helpers;  // its threads live as long as the process
    return *h;
  }
  void run(std::size_t n, const std::function<void(std::size_t)>& work) {
    constexpr std::size_t THREADS = 16;
    if (n == 0) return;
    std::lock_guard turn(turn_);
    std::unique_lock l(m_);
    for (; started_ + 1 < std::min(n, THREADS); ++started_) std::thread([this] { loop(); }).detach();
    work_ = &work;
    next_ = 0;
    total_ = n;
    pending_ = n;
    wake_.notify_all();
    while (next_ < total_) {
      const std::size_t i = next_++;
      l.unlock();
      work(i);
      l.lock();
      --pending_;
    }
    done_.wait(l, [&] { return pending_ == 0; });
    work_ = nullptr;
  }

 private:
  void loop() {
    std::unique_lock l(m_);
    for (;;) {
      wake_.wait(l, [&] { return work_ && next_ < total_; });
      const std::size_t i = next_++;
      const auto* work = work_;
      l.unlock();
      (*work)(i);
      l.lock();
      if (--pending_ == 0) done_.notify_all();
    }
  }
  std::mutex turn_, m_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::size_t started_ = 0, next_ = 0, total_ = 0, pending_ = 0;
};

// Closes descriptors on a thread of its own, in the order given; past a
// few hundred waiting, on the caller's, so the process never runs short of
// descriptors.
void close_later(int fd) {
  constexpr std::size_t MOST = 256;
  struct Closer {
    std::mutex m;
    std::condition_variable ready;
    std::vector<int> fds;
    Closer() {
      std::thread([this] {
        std::unique_lock l(m);
        for (;;) {
          ready.wait(l, [&] { return !fds.empty(); });
          auto now = std::exchange(fds, {});
          l.unlock();
          for (int f : now) ::close(f);
          l.lock();
        }
      }).detach();
    }
  };
  static auto* closer = new Closer;  // its thread lives as long as the process
  bool queued = false;
  {
    std::lock_guard l(closer->m);
    if (closer->fds.size() < MOST) {
      closer->fds.push_back(fd);
      queued = true;
    }
  }
  if (!queued) {
    ::close(fd);
    return;
  }
  closer->ready.notify_one();
}

// Syncs many restored paths at once: writeback of every file is started
// before any is waited for, so the disk sees them together, and the waits
// overlap (a sync whose file system journal already committed still waits
// for the disk's cache to be flushed, and flushes asked for together are
// one): one after the other, a thousand of them took seconds while another
// program kept the disk busy. Each folder that holds one is synced once for
// the names made or removed in it. Only these files, not the whole file
// system with other programs' writes.
void sync_all(const std::vector<fs::path>& paths, const std::vector<fs::path>& folders) {
  constexpr std::size_t BATCH = 256;  // open files at a time
  std::set<fs::path> dirs(folders.begin(), folders.end());
  for (std::size_t from = 0; from < paths.size(); from += BATCH) {
    std::vector<int> fds;
    for (std::size_t i = from; i < std::min(paths.size(), from + BATCH); ++i) {
      dirs.insert(paths[i].parent_path());
      int fd = ::open(paths[i].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;  // removed, or a link: its folder's sync covers it
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      fds.push_back(fd);
    }
    Helpers::get().run(fds.size(), [&](std::size_t i) { ::fsync(fds[i]); });
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> dir_fds;
  for (const auto& d : dirs)
    if (int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) dir_fds.push_back(fd);
  Helpers::get().run(dir_fds.size(), [&](std::size_t i) { ::fsync(dir_fds[i]); });
  for (int fd : dir_fds) ::close(fd);
}

// Closes a descriptor on every way out.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether the open file already has these permission bits: setting them
// again would still change the file's metadata, another wait for the file
// system's journal.
bool same_mode(int fd, mode_t mode) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && (st.st_mode & 07777) == (mode & 07777);
}

std::unexpected<std::string> errno_error() { return std::unexpected(platform::files::errno_text(errno)); }

// Copies the regular file `real` to `copy` (a name the log does not use yet)
// with its permission bits, and answers the copy's descriptor, written but
// not yet synced: the log that names the copy syncs it together with itself
// before it replaces the old log, so a crash never leaves a log whose copy is
// empty or cut short, which undo would then restore. A copy that can't be
// made whole is removed again and its error answered.
struct KeptCopy {
  int fd;
  std::string print;  // of the bytes copied: the file's prior state
};
std::expected<KeptCopy, std::string> keep_copy(const fs::path& real, const fs::path& copy) {
  Fd in(::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return errno_error();
  struct stat st{};
  if (::fstat(in.fd, &st) != 0) return errno_error();
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a file"));
  // A copy left by a change that never reached the log is no one's.
  if (::unlink(copy.c_str()) != 0 && errno != ENOENT) return errno_error();
  Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (out.fd < 0) return errno_error();
  auto fail = [&](std::string why) {
    ::unlink(copy.c_str());
    return std::unexpected(std::move(why));
  };
  auto system_fail = [&] { return fail(platform::files::errno_text(errno)); };
  static thread_local std::string buf(65536, '\0');
  Fnv f;
  for (;;) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_fail();
    if (n == 0) break;
    const std::string_view got(buf.data(), static_cast<std::size_t>(n));
    f.add(got);
    if (auto w = platform::files::write_all(out.fd, got); !w) return fail(w.error());
  }
  // The copy keeps the file's permission bits, so undo restores them too
  // (made with them, unless the process's umask took some away).
  if (!same_mode(out.fd, st.st_mode) && ::fchmod(out.fd, st.st_mode & 07777) != 0) return system_fail();
  return KeptCopy{std::exchange(out.fd, -1), f.text()};
}

// Nothing holds the open file `fd` open for writing now: a read lease can
// be had only then. Taken and given back at once; the signal of a lease
// broken in between is one that is ignored unless someone asks for it.
bool no_writers(int fd) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return false;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

// The prior state of a regular file kept without writing a byte: a second
// name in the journal folder for the file's own inode. Every writer that
// keeps a prior state then replaces the path (a temporary file renamed over
// it) or unlinks it, so that inode is never written again and the name is
// the copy. Only for a file with no other name that no one has open for
// writing (either could change it later); anything else, and a journal on
// another file system, answers none: the caller copies the bytes. The
// descriptor answered is the file's, to be synced with the log that names
// the copy.
std::optional<KeptCopy> link_copy(const fs::path& real, const fs::path& copy) {
  Fd in(::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !no_writers(in.fd)) return std::nullopt;
  static thread_local std::string buf(65536, '\0');
  Fnv f;
  for (off_t at = 0;;) {
    ssize_t n = ::pread(in.fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    f.add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    at += n;
  }
  // A copy left by a change that never reached the log is no one's.
  if (::unlink(copy.c_str()) != 0 && errno != ENOENT) return std::nullopt;
  // From the descriptor, not the name: the file read is the file linked.
  const std::string self = fmt::format("/proc/self/fd/{}", in.fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, copy.c_str(), AT_SYMLINK_FOLLOW) != 0) return std::nullopt;
  struct stat now{}, named{};
  if (::fstat(in.fd, &now) != 0 || now.st_nlink != 2 || ::lstat(copy.c_str(), &named) != 0 ||
      named.st_dev != st.st_dev || named.st_ino != st.st_ino || now.st_size != st.st_size) {
    ::unlink(copy.c_str());
    return std::nullopt;
  }
  return KeptCopy{std::exchange(in.fd, -1), f.text()};
}

// Whether the kept copy `copy` is still the inode at `real`: kept as a link
// and the change after it did not happen (a write that failed), so an edit
// of the file in place would change the copy too.
bool shares_inode(const fs::path& copy, const fs::path& real) {
  struct stat c{}, r{};
  return ::lstat(copy.c_str(), &c) == 0 && c.st_nlink > 1 && ::lstat(real.c_str(), &r) == 0 && c.st_dev == r.st_dev &&
         c.st_ino == r.st_ino;
}

std::string random_hex() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:016x}", gen());
}

// Puts a new log.json in place as a file replacement does (a temporary file
// beside it, synced, renamed over it), syncing `with` (a kept copy the new
// log names) and `also` (a file the change will rename into place) in the
// same wait: every sync is asked for at once, so one commit of the file
// system's journal usually covers them all, and all are on the disk before
// the rename.
std::expected<void, std::string> put_log(const fs::path& log, std::string_view text, int with, int also) {
  const fs::path dir = log.parent_path();
  int fd = -1;
  fs::path temp;
  for (int tries = 0; tries < 8 && fd < 0; ++tries) {
    temp = dir / fmt::format(".log.json.pellora-{}-{}.tmp", ::getpid(), random_hex());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errno_error();
  }
  if (fd < 0) return std::unexpected(platform::files::errno_text(EEXIST));
  Fd out(fd);
  auto fail = [&](std::string why) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(why));
  };
  auto system_fail = [&] { return fail(platform::files::errno_text(errno)); };
  if (auto w = platform::files::write_all(out.fd, text); !w) return fail(w.error());
  struct stat st{};
  if (::stat(log.c_str(), &st) == 0 && !same_mode(out.fd, st.st_mode) && ::fchmod(out.fd, st.st_mode & 07777) != 0)
    return system_fail();
  // The copy's name needs no sync of the folder of its own: syncing the
  // copy commits the change that gave it the name (a link and the inode's
  // count of names are one change of the file system's journal, as a new
  // file's name and inode are), and the log's own rename relies on that
  // order as well. Measured: a folder sync here made a first change about
  // a seventh slower.
  struct Sync {
    int fd;
    bool data_only;  // the log: its times are no one's
    int error = 0;
  };
  std::vector<Sync> syncs{{out.fd, true}};
  for (int f : {with, also})
    if (f >= 0) syncs.push_back({f, false});
  for (const auto& s : syncs) ::sync_file_range(s.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  Helpers::get().run(syncs.size(), [&](std::size_t i) {
    if ((syncs[i].data_only ? ::fdatasync(syncs[i].fd) : ::fsync(syncs[i].fd)) != 0) syncs[i].error = errno;
  });
  for (const auto& s : syncs)
    if (s.error != 0) return fail(platform::files::errno_text(s.error));
  if (::close(std::exchange(out.fd, -1)) != 0) return system_fail();
  // The log replaced is let go on a thread of its own: freeing its blocks
  // is work the change need not wait for.
  int replaced = ::open(log.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (::rename(temp.c_str(), log.c_str()) != 0) {
    const int e = errno;
    if (replaced >= 0) ::close(replaced);
    return fail(platform::files::errno_text(e));
  }
  if (replaced >= 0) close_later(replaced);
  return {};
}

}  // namespace

std::string error_text(const std::error_code& ec) { return ec.message(); }

bool safe_id(std::string_view id) {
  if (id.empty() || id.size() > 100 || id.front() == '.') return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::uint64_t now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::optional<std::string> print(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  Fnv f;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto to = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    f.add(platform::text::lossy(to.native()));
    return f.text();
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  static thread_local std::string buf(65536, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    f.add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return f.text();
}

std::string print_of(std::string_view bytes) {
  Fnv f;
  f.add(bytes);
  return f.text();
}

LineDiff line_diff(std::string_view old_text, std::string_view new_text, std::size_t limit) {
  auto a = split_lines(old_text), b = split_lines(new_text);
  LineDiff out;
  if (a.size() > limit || b.size() > limit) {
    for (std::size_t i = 0; i < std::min(limit, a.size()); ++i) out.lines.push_back("-" + a[i]);
    for (std::size_t i = 0; i < std::min(limit, b.size()); ++i) out.lines.push_back("+" + b[i]);
    out.truncated = true;
    return out;
  }
  const std::size_t n = a.size(), m = b.size(), w = m + 1;
  std::vector<std::uint32_t> t((n + 1) * w, 0);
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      t[i * w + j] = a[i] == b[j] ? t[(i + 1) * w + j + 1] + 1 : std::max(t[(i + 1) * w + j], t[i * w + j + 1]);
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      out.lines.push_back(" " + a[i]);
      ++i, ++j;
    } else if (j < m && (i == n || t[i * w + j + 1] > t[(i + 1) * w + j])) {
      out.lines.push_back("+" + b[j++]);
    } else {
      out.lines.push_back("-" + a[i++]);
    }
  }
  return out;
}

std::expected<Journal, std::string> Journal::of(const fs::path& config, std::string_view workspace,
                                                std::string_view session) {
  for (auto id : {workspace, session})
    if (!safe_id(id)) return std::unexpected(fmt::format("not an id: {}", id));
  return Journal(config / "changes" / std::string(workspace) / std::string(session));
}

std::vector<Entry> Journal::load_locked() const { return view_locked(); }

const std::vector<Entry>& Journal::view_locked() const {
  static const std::vector<Entry> none;
  const fs::path log = dir_ / "log.json";
  auto id = file_id(log);
  if (!id) {
    cache().erase(dir_);
    return none;
  }
  if (auto it = cache().find(dir_); it != cache().end() && same_file(it->second, *id)) return it->second.entries;
  id->entries = parse_log(log);
  id->texts.assign(id->entries.size(), std::string());
  auto& kept = cache()[dir_];
  kept = std::move(*id);
  return kept.entries;
}

std::expected<void, std::string> Journal::put_entry_locked(std::size_t i, Entry e, int copy, int also) const {
  auto it = cache().find(dir_);
  if (it == cache().end()) {
    // No log yet (or none read): the whole of it is this one entry.
    std::vector<Entry> entries;
    entries.push_back(std::move(e));
    return save_locked(entries, copy, also);
  }
  // One entry changed or added in the entries as last read or written: the
  // others are neither copied nor serialised again.
  Cached& c = it->second;
  for (std::size_t k = 0; k < c.entries.size(); ++k)
    if (c.texts[k].empty()) c.texts[k] = entry_text(c.entries[k]);
  std::string text = entry_text(e);
  if (i == c.entries.size()) {
    c.entries.push_back(std::move(e));
    c.texts.push_back(std::move(text));
  } else {
    c.entries[i] = std::move(e);
    c.texts[i] = std::move(text);
  }
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) {
    cache().erase(it);
    return std::unexpected(ec.message());
  }
  const fs::path log = dir_ / "log.json";
  auto done = put_log(log, log_text(c.texts), copy, also);
  auto id = done ? file_id(log) : std::nullopt;
  if (!id) {
    // Read again next time, from whatever the file holds.
    cache().erase(it);
    return done;
  }
  c.dev = id->dev;
  c.ino = id->ino;
  c.size = id->size;
  c.mtime_ns = id->mtime_ns;
  return done;
}

std::vector<Entry> Journal::parse_log(const fs::path& log) {
  std::vector<Entry> out;
  auto text = platform::files::read_small(log, LOG_CAP, false);
  if (!text) return out;
  auto v = platform::Value::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return out;
  for (const auto& e : v) {
    if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) return {};
    Entry x;
    x.path = e["path"].get<std::string>();
    x.before = opt_str(e, "before");
    x.before_print = opt_str(e, "before_print");
    x.link = e.contains("link") && e["link"] == true;
    x.after = opt_str(e, "after");
    x.at = e.contains("at") && e["at"].is_number_unsigned() ? e["at"].get<std::uint64_t>() : 0;
    out.push_back(std::move(x));
  }
  return out;
}

std::vector<Entry> Journal::load() const {
  std::lock_guard lock(LOCK);
  return load_locked();
}

std::expected<void, std::string> Journal::save(const std::vector<Entry>& entries) const {
  std::lock_guard lock(LOCK);
  return save_locked(entries);
}

std::expected<void, std::string> Journal::save_locked(const std::vector<Entry>& entries, int copy, int also) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return std::unexpected(ec.message());
  // The text of an entry unchanged since the log was last read or written is
  // taken as it was: a save serialises only what changed.
  std::vector<std::string> texts(entries.size());
  auto it = cache().find(dir_);
  if (it != cache().end()) {
    Cached& old = it->second;
    std::map<std::string_view, std::size_t> at;
    bool indexed = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::size_t j = i;
      if (j >= old.entries.size() || old.entries[j].path != entries[i].path) {
        if (!indexed) {
          for (std::size_t k = 0; k < old.entries.size(); ++k) at.emplace(old.entries[k].path, k);
          indexed = true;
        }
        auto f = at.find(entries[i].path);
        if (f == at.end()) continue;
        j = f->second;
      }
      if (j < old.texts.size() && !old.texts[j].empty() && old.entries[j] == entries[i]) texts[i] = std::move(old.texts[j]);
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (texts[i].empty()) texts[i] = entry_text(entries[i]);
  const fs::path log = dir_ / "log.json";
  auto done = put_log(log, log_text(texts), copy, also);
  cache().erase(dir_);
  if (done)
    if (auto id = file_id(log)) {
      id->entries = entries;
      id->texts = std::move(texts);
      cache()[dir_] = std::move(*id);
    }
  return done;
}

std::expected<void, std::string> Journal::before(const std::string& path, const fs::path& real,
                                                 const std::optional<std::string>& coming, bool replaces, int also) {
  platform::runtime::may_block("the change journal");
  std::lock_guard lock(LOCK);
  const auto& entries = view_locked();
  if (std::ranges::find(entries, path, &Entry::path) != entries.end()) {
    if (also >= 0 && ::fsync(also) != 0) return errno_error();
    return {};
  }
  const std::size_t at = entries.size();
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return std::unexpected(ec.message());
  auto st = fs::symlink_status(real, ec);
  Entry e;
  e.path = path;
  e.at = now();
  e.after = coming;
  if (st.type() == fs::file_type::not_found) return put_entry_locked(at, std::move(e), -1, also);
  if (ec) return std::unexpected(ec.message());
  if (!fs::is_regular_file(st) && !fs::is_symlink(st)) return std::unexpected(std::string("not a file"));
  std::size_t n = entries.size() + 1;
  auto taken = [&](const std::string& name) { return std::ranges::any_of(entries, [&](const Entry& x) { return x.before == name; }); };
  while (taken(fmt::format("pre-{}", n))) ++n;
  std::string name = fmt::format("pre-{}", n);
  const fs::path copy = dir_ / name;
  if (fs::is_symlink(st)) {
    auto to = fs::read_symlink(real, ec);
    if (ec) return std::unexpected(ec.message());
    if (auto w = writes::replace_file(copy, "link:" + platform::text::lossy(to.native())); !w) return w;
    e.before = name;
    e.before_print = print(real);
    e.link = true;
    return put_entry_locked(at, std::move(e), -1, also);
  }
  auto linked = replaces ? link_copy(real, copy) : std::nullopt;
  auto kept = linked ? std::expected<KeptCopy, std::string>(*linked) : keep_copy(real, copy);
  if (!kept) return std::unexpected(kept.error());
  Fd copy_fd(kept->fd);
  e.before = name;
  e.before_print = std::move(kept->print);
  auto saved = put_entry_locked(at, std::move(e), copy_fd.fd, also);
  if (!saved) ::unlink(copy.c_str());
  return saved;
}

std::expected<void, std::string> Journal::after(const std::string& path, const fs::path& real) {
  platform::runtime::may_block("the change journal");
  std::lock_guard lock(LOCK);
  const auto& entries = view_locked();
  auto it = std::ranges::find(entries, path, &Entry::path);
  if (it == entries.end()) return {};
  if (it->before && !it->link && shares_inode(dir_ / *it->before, real)) {
    // The change did not happen and the copy is the file itself, kept as a
    // link: an edit in place would change both. Nothing changed, nothing to
    // keep: the entry and that name go.
    const fs::path copy = dir_ / *it->before;
    std::vector<Entry> rest = entries;
    rest.erase(rest.begin() + (it - entries.begin()));
    if (auto s = save_locked(rest); !s) return s;
    ::unlink(copy.c_str());
    return {};
  }
  auto printed = print(real);
  const auto at = now();
  // Already on the disk as it is now: recorded ahead with the prior state.
  if (it->after == printed && it->at == at) return {};
  Entry e = *it;
  e.after = std::move(printed);
  e.at = at;
  return put_entry_locked(static_cast<std::size_t>(it - entries.begin()), std::move(e));
}

std::expected<void, std::string> Journal::created(const std::vector<std::pair<std::string, fs::path>>& files) {
  if (files.empty()) return {};
  platform::runtime::may_block("the change journal");
  // The files are read before the lock: an archive's worth of hashing must
  // not hold up every other chat's journal.
  std::vector<std::optional<std::string>> prints;
  prints.reserve(files.size());
  for (const auto& f : files) prints.push_back(print(f.second));
  std::lock_guard lock(LOCK);
  auto entries = load_locked();
  std::unordered_map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < entries.size(); ++i) at.emplace(entries[i].path, i);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const auto& path = files[k].first;
    auto [it, added] = at.emplace(path, entries.size());
    if (added) {
      Entry e;
      e.path = path;
      entries.push_back(std::move(e));
    }
    auto& e = entries[it->second];
    e.after = prints[k];
    e.at = now();
  }
  return save_locked(entries);
}

platform::Value Journal::list(const fs::path& root) const {
  platform::runtime::may_block("the change journal");
  std::lock_guard lock(LOCK);
  platform::Value out = platform::Value::array();
  for (const auto& e : load_locked()) {
    if (!e.before && !e.after) continue;
    if (e.before_print && e.before_print == e.after) continue;
    platform::Value v = platform::Value::object();
    v["at"] = e.at;
    v["change"] = !e.before ? "created" : !e.after ? "deleted" : "modified";
    v["changed_since"] = print_now(root, e.path) != e.after;
    v["path"] = e.path;
    out.push_back(std::move(v));
  }
  return out;
}

std::variant<platform::Value, NotFound, std::string> Journal::diff(const fs::path& root, const std::string& path) const {
  platform::runtime::may_block("the change journal");
  Entry e;
  {
    std::lock_guard lock(LOCK);
    auto entries = load_locked();
    auto it = find(entries, path);
    if (it == entries.end()) return NotFound{};
    e = *it;
  }
  std::string old_bytes, new_bytes;
  if (e.before) {
    auto c = read_copy(dir_ / *e.before);
    if (!c) return c.error();
    old_bytes = std::move(*c);
  }
  auto binary = [&] {
    platform::Value v = platform::Value::object();
    v["binary"] = true;
    v["lines"] = platform::Value::array();
    v["path"] = path;
    return v;
  };
  if (auto t = writes::target(root, path)) {
    auto r = platform::files::read_small(t->real, NEW_MAX, false);
    if (r) new_bytes = std::move(*r);
    else if (r.error().kind == platform::files::ReadError::too_large) return binary();
  }
  if (old_bytes.find('\0') != std::string::npos || new_bytes.find('\0') != std::string::npos) return binary();
  auto d = line_diff(platform::text::lossy(old_bytes), platform::text::lossy(new_bytes), 2000);
  platform::Value v = platform::Value::object();
  v["binary"] = false;
  v["lines"] = d.lines;
  v["path"] = path;
  v["truncated"] = d.truncated;
  return v;
}

std::variant<std::monostate, NotFound, ChangedSince, std::string> Journal::undo(const fs::path& root,
                                                                                const std::string& path, bool force) {
  platform::runtime::may_block("the change journal");
  std::lock_guard lock(LOCK);
  auto entries = load_locked();
  std::vector<fs::path> copies;
  auto r = undo_locked(root, path, force, entries, copies, nullptr);
  if (!std::holds_alternative<std::monostate>(r)) return r;
  if (auto s = save_locked(entries); !s) return s.error();
  std::error_code ec;
  for (const auto& c : copies) fs::remove(c, ec);
  return r;
}

// Puts one path back and drops its entry from `entries`; the kept copy goes
// into `copies`, removed once the log no longer names it. With `unsynced` the
// restored file is not synced but listed there, for one sync of them all.
std::variant<std::monostate, NotFound, ChangedSince, std::string> Journal::undo_locked(
    const fs::path& root, const std::string& path, bool force, std::vector<Entry>& entries,
    std::vector<fs::path>& copies, Unsynced* unsynced) {
  auto it = find(entries, path);
  if (it == entries.end()) return NotFound{};
  auto t = writes::target(root, path);
  if (!t) return t.error().message();
  const fs::path& real = t->real;
  if (!force && print(real) != it->after) return ChangedSince{};
  std::error_code ec;
  auto st = fs::symlink_status(real, ec);
  const bool there = st.type() != fs::file_type::not_found;
  if (!it->before) {
    if (fs::is_directory(st)) return fmt::format("{} is a folder now", path);
    if (there && ::unlink(real.c_str()) != 0) return fmt::format("{}: {}", path, platform::files::errno_text(errno));
    if (there && unsynced) unsynced->files.push_back(writes::lasting(*t));
  } else {
    const fs::path copy = dir_ / *it->before;
    struct stat cs{};
    const bool copy_there = ::lstat(copy.c_str(), &cs) == 0;
    // The copy was moved back already and the log that would have said so
    // never saved (a crash, a full disk): the file is as it was before.
    if (!copy_there && errno == ENOENT && it->before_print && print(real) == it->before_print) {
      entries.erase(it);
      return std::monostate{};
    }
    // A kept file goes back by a rename: its bytes and permission bits are
    // on the disk already, and the copy is dropped after the restore anyway.
    if (!it->link && copy_there && S_ISREG(cs.st_mode)) {
      if (fs::is_directory(st)) return fmt::format("{} is a folder now", path);
      if (auto made = writes::make_parents(*t); !made) return made.error();
      auto in = platform::beneath::anchored(real);
      // The file the copy replaces is let go on a thread of its own, as a
      // replaced log is: freeing its blocks waits for a busy disk.
      int replaced = in ? ::openat(in->dir, in->rest.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
      const bool moved = in && ::renameat(AT_FDCWD, copy.c_str(), in->dir, in->rest.c_str()) == 0;
      if (replaced >= 0) close_later(replaced);
      if (moved) {
        // Still named when it was the file's own inode (a write that never
        // happened): removed with the others.
        copies.push_back(copy);
        if (unsynced) {
          unsynced->folders.push_back(writes::lasting(*t).parent_path());
        } else if (::fsync(in->dir) != 0) {
          return fmt::format("{}: {}", path, platform::files::errno_text(errno));
        }
        entries.erase(it);
        return std::monostate{};
      }
      // Another file system, or anything else: the bytes are written anew.
    }
    auto bytes = read_copy(copy);
    if (!bytes) return bytes.error();
    if (fs::is_directory(st)) return fmt::format("{} is a folder now", path);
    // Folders gone since the change come back one by one from the folder held open.
    if (auto made = writes::make_parents(*t); !made) return made.error();
    if (it->link && bytes->size() >= 5 && bytes->starts_with("link:") && platform::text::is_utf8(*bytes)) {
      fs::remove(real, ec);
      fs::create_symlink(bytes->substr(5), real, ec);
      if (ec) return ec.message();
    } else {
      if (fs::is_symlink(fs::symlink_status(real, ec))) fs::remove(real, ec);
      if (auto w = writes::replace_file(real, *bytes, unsynced == nullptr); !w) return w.error();
      // The kept copy has the file's permission bits of before the change.
      if (::stat(copy.c_str(), &cs) == 0) ::chmod(real.c_str(), cs.st_mode & 07777);
    }
    copies.push_back(copy);
    if (unsynced) unsynced->files.push_back(writes::lasting(*t));
  }
  entries.erase(it);
  return std::monostate{};
}

platform::Value Journal::undo_all(const fs::path& root, bool force) {
  auto listed = list(root);
  platform::runtime::may_block("the change journal");
  platform::Value done = platform::Value::array(), left = platform::Value::array();
  std::lock_guard lock(LOCK);
  auto entries = load_locked();
  std::vector<fs::path> copies;
  Unsynced unsynced;
  for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
    const std::string path = (*it)["path"].get<std::string>();
    auto r = undo_locked(root, path, force, entries, copies, &unsynced);
    if (std::holds_alternative<std::monostate>(r)) {
      done.push_back(path);
      continue;
    }
    platform::Value l = platform::Value::object();
    l["changed_since"] = std::holds_alternative<ChangedSince>(r);
    l["error"] = std::holds_alternative<NotFound>(r)       ? std::string(NOT_CHANGED)
                 : std::holds_alternative<ChangedSince>(r) ? std::string(CHANGED_SINCE)
                                                           : std::get<std::string>(r);
    l["path"] = path;
    left.push_back(std::move(l));
  }
  // One save for the whole undo: the files are back; a log that can't be
  // saved leaves every entry (and its copy) as it was, each one reported.
  if (!done.empty()) {
    // The restored files reach the disk before the log stops naming their
    // copies.
    sync_all(unsynced.files, unsynced.folders);
    if (auto s = save_locked(entries); !s) {
      for (const auto& p : done) {
        platform::Value l = platform::Value::object();
        l["changed_since"] = false;
        l["error"] = s.error();
        l["path"] = p;
        left.push_back(std::move(l));
      }
      done = platform::Value::array();
    } else {
      std::error_code ec;
      for (const auto& c : copies) fs::remove(c, ec);
    }
  }
  platform::Value out = platform::Value::object();
  out["left"] = std::move(left);
  out["undo"] = std::move(done);
  return out;
}

}  // namespace changes
