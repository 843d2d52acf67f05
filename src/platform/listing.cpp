#include "platform/listing.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace platform::listing {

Listing::Listing(const std::filesystem::path& dir, bool follow) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return;
  d_ = ::fdopendir(fd);
  if (!d_) ::close(fd);
}

Listing::~Listing() {
  if (d_) ::closedir(d_);
}

std::optional<Listing::Entry> Listing::next() {
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d_);
    if (!e) return std::nullopt;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d_), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Entry{name, DT_UNKNOWN};
      type = static_cast<unsigned char>(IFTODT(st.st_mode));
    }
    return Entry{name, type};
  }
}

namespace {

bool local(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2/3/4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
      return true;
    default: return false;
  }
}

}  // namespace

Watch::Watch() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) { usable_ = fd_ >= 0; }

Watch::~Watch() {
  if (fd_ >= 0) ::close(fd_);
}

void Watch::add(const std::filesystem::path& dir, bool top) {
  if (!usable_) return;
  if (++folders_ > MAX_FOLDERS) return give_up();
  // IN_ATTRIB too: a folder made unreadable lists nothing the next time.
  uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;
  if (!top) mask |= IN_DONT_FOLLOW;
  if (::inotify_add_watch(fd_, dir.c_str(), mask) < 0) give_up();
}

void Watch::listed(int dir_fd) {
  if (!usable_) return;
  struct stat st;
  struct statfs fs;
  if (::fstat(dir_fd, &st) != 0 || ::fstatfs(dir_fd, &fs) != 0) return give_up();
  if (!device_) device_ = st.st_dev;
  if (st.st_dev != *device_ || !local(fs)) give_up();
}

bool Watch::unchanged() const {
  alignas(inotify_event) char buf[4096];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  return n < 0 && errno == EAGAIN;
}

}  // namespace platform::listing

namespace platform::listing {

namespace {

// Every change that can alter what a listing gives: names made, removed or
// moved, the folder itself moved or removed, and modes (a folder made
// unreadable lists nothing).
constexpr uint32_t WATCHED = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                             IN_ATTRIB | IN_ONLYDIR;

std::string parent_of(const std::string& rel) {
  auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

}  // namespace

KeptListings::KeptListings(std::filesystem::path top, Mark mark) : top_(std::move(top)), mark_(mark) { reset(); }

KeptListings::~KeptListings() {
  if (fd_ >= 0) ::close(fd_);
}

void KeptListings::reset() {
  // A new descriptor drops every watch and whatever its queue still holds.
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  usable_ = fd_ >= 0;
  ++generation_;
  device_.reset();
  folders_.clear();
  by_watch_.clear();
}

void KeptListings::forget(std::map<std::string, Folder>::iterator it) {
  if (it->second.wd >= 0) {
    ::inotify_rm_watch(fd_, it->second.wd);
    if (auto w = by_watch_.find(it->second.wd); w != by_watch_.end() && w->second == it->first) by_watch_.erase(w);
  }
  folders_.erase(it);
}

void KeptListings::drop(const std::string& rel) {
  if (auto it = folders_.find(rel); it != folders_.end()) forget(it);
  // The folders below it: "rel/" up to "rel0" ('0' follows '/').
  const std::string from = rel + "/", to = rel + "0";
  for (auto it = folders_.lower_bound(from); it != folders_.end() && it->first < to;) forget(it++);
}

void KeptListings::update() {
  if (fd_ < 0) return reset();
  alignas(inotify_event) char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return read_changed();  // nothing more (EAGAIN)
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) return reset();  // changes were lost: nothing kept can be trusted
      auto w = by_watch_.find(ev->wd);
      if (w == by_watch_.end()) continue;  // a folder already let go
      ++generation_;
      const std::string rel = w->second;
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
        // The folder is gone from where it was listed, or cannot be watched.
        if (rel.empty()) return reset();
        drop(rel);
        if (auto p = folders_.find(parent_of(rel)); p != folders_.end()) p->second.current = false;
        continue;
      }
      // A name in it changed: what was kept under that name is stale
      // (a folder moved away keeps its watches, now for another place).
      if (ev->len > 0 && ev->name[0] != '\0') drop(rel.empty() ? std::string(ev->name) : rel + "/" + ev->name);
      if (auto f = folders_.find(rel); f != folders_.end()) f->second.current = false;
    }
  }
}

// One folder read from the disk, apart from the kept state (so that several
// can be read at once).
struct KeptListings::Read {
  bool opened = false;
  bool fit = true;  // nothing seen that makes the listing unfit to keep
  bool local = true;
  int wd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<Entry> entries;
};

KeptListings::Read KeptListings::read(const std::string& rel, bool watch, int known_wd, ino_t known_ino) const {
  Read r;
  const std::filesystem::path dir = rel.empty() ? top_ : top_ / rel;
  // Folders below the top are entered only as the folders they were listed as.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW));
  if (dfd < 0) return r;
  struct stat st;
  if (::fstat(dfd, &st) != 0) {
    ::close(dfd);
    return r;
  }
  r.dev = st.st_dev;
  r.ino = st.st_ino;
  if (known_wd >= 0 && st.st_ino == known_ino) {
    r.wd = known_wd;  // read again, the same folder: its watch stands
  } else if (watch) {
    // Watched through the descriptor, before it is read: the watch is on the
    // very folder listed, and a change from here on is seen.
    const std::string proc = "/proc/self/fd/" + std::to_string(dfd);
    r.wd = ::inotify_add_watch(fd_, proc.c_str(), WATCHED);
    struct statfs fsi;
    r.fit = r.wd >= 0 && ::fstatfs(dfd, &fsi) == 0;
    r.local = r.fit && local(fsi);
  }
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return r;
  }
  r.opened = true;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) r.fit = false;  // cut short
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat est;
      if (::fstatat(::dirfd(d), e->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0) type = static_cast<unsigned char>(IFTODT(est.st_mode));
    }
    if (type == DT_UNKNOWN) r.fit = false;  // vanished or unreadable
    r.entries.push_back({std::string(name), type, mark_(name, type)});
  }
  ::closedir(d);
  return r;
}

const std::vector<KeptListings::Entry>* KeptListings::install(const std::string& rel, Read r) {
  ++generation_;
  auto it = folders_.find(rel);
  if (!r.opened) {
    usable_ = false;
    if (it != folders_.end()) forget(it);
    return nullptr;
  }
  ++listed_;
  if (!r.fit || !r.local) usable_ = false;
  if (!device_) device_ = r.dev;
  if (r.dev != *device_) usable_ = false;
  if (r.wd < 0) usable_ = false;
  if (it == folders_.end()) it = folders_.emplace(rel, Folder{}).first;
  Folder& f = it->second;
  if (r.wd >= 0) {
    if (f.wd >= 0 && f.wd != r.wd) {
      // Another folder now has this name; the old one's watch is let go.
      ::inotify_rm_watch(fd_, f.wd);
      by_watch_.erase(f.wd);
    }
    auto [w, added] = by_watch_.emplace(r.wd, rel);
    // One folder under two names (moved while it was being read): the events
    // can no longer say which.
    if (!added && w->second != rel) usable_ = false;
  }
  f.wd = r.wd;
  f.ino = r.ino;
  f.entries = std::move(r.entries);
  f.current = true;
  return &f.entries;
}

const std::vector<KeptListings::Entry>* KeptListings::entries(const std::string& rel) {
  auto it = folders_.find(rel);
  if (it != folders_.end() && it->second.current) return &it->second.entries;
  const bool known = it != folders_.end() && it->second.wd >= 0;
  // Watches are the user's to share: past the limit nothing more is kept.
  const bool watch = usable_ && (known || by_watch_.size() < MAX_FOLDERS);
  if (!watch) usable_ = false;
  return install(rel, read(rel, watch, known ? it->second.wd : -1, known ? it->second.ino : 0));
}

void KeptListings::read_changed() {
  // Many folders changed (an edit across the tree): they are read again
  // side by side, each listing is a wait for the disk or the kernel's locks.
  constexpr std::size_t AT_ONCE = 8, WORTH_IT = 16;
  std::vector<std::pair<std::string, Read>> stale;
  for (const auto& [rel, f] : folders_)
    if (!f.current && f.wd >= 0) stale.push_back({rel, Read{}});
  if (stale.size() < WORTH_IT || !usable_) return;
  std::vector<std::pair<int, ino_t>> known;
  for (const auto& [rel, r] : stale) known.emplace_back(folders_[rel].wd, folders_[rel].ino);
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < stale.size();)
      stale[i].second = read(stale[i].first, true, known[i].first, known[i].second);
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < AT_ONCE; ++t) threads.emplace_back(run);
    run();
  }
  for (auto& [rel, r] : stale) install(rel, std::move(r));
}

}  // namespace platform::listing
