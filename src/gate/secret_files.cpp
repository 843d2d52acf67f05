#include "gate/secret_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "gate/rules.hpp"
#include "platform/text.hpp"
#include "toolkit/outcome.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;

namespace commands {

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

namespace {

// One folder's entries in the order the system lists them, with the type the
// listing gives (an `lstat` only where it gives none): the walk reads tens of
// thousands of entries before every sandboxed run.
class Listing {
 public:
  Listing(const fs::path& dir, bool follow) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return;
    d_ = ::fdopendir(fd);
    if (!d_) ::close(fd);
  }
  ~Listing() {
    if (d_) ::closedir(d_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  bool opened() const { return d_ != nullptr; }
  int fd() const { return ::dirfd(d_); }

  struct Entry {
    std::string_view name;
    unsigned char type;  // DT_DIR, DT_LNK, ... (DT_UNKNOWN when it cannot be learned)
  };
  // The next entry but "." and "..", or none at the end or on an error.
  std::optional<Entry> next() {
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
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      return Entry{name, type};
    }
  }

 private:
  DIR* d_ = nullptr;
};

}  // namespace

namespace {

// Watches every folder a walk listed, so its result can stand until one of
// them changes. Only where inotify tells every change: local file systems,
// all one device, no secret file reached through a link (its target may
// change unseen), and not too many folders (watches are the user's to share).
class Watch {
 public:
  Watch() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) { usable_ = fd_ >= 0; }
  ~Watch() {
    if (fd_ >= 0) ::close(fd_);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  bool usable() const { return usable_; }
  void give_up() { usable_ = false; }

  // Before the folder is listed, so a change while it is read is seen too.
  void add(const fs::path& dir, bool top) {
    if (!usable_) return;
    if (++folders_ > MAX_FOLDERS) return give_up();
    // IN_ATTRIB too: a folder made unreadable lists nothing the next time.
    uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;
    if (!top) mask |= IN_DONT_FOLLOW;
    if (::inotify_add_watch(fd_, dir.c_str(), mask) < 0) give_up();
  }
  // The listed folder's own device and file system.
  void listed(int dir_fd) {
    if (!usable_) return;
    struct stat st;
    struct statfs fs;
    if (::fstat(dir_fd, &st) != 0 || ::fstatfs(dir_fd, &fs) != 0) return give_up();
    if (!device_) device_ = st.st_dev;
    if (st.st_dev != *device_ || !local(fs)) give_up();
  }
  // Nothing under the watched folders changed since the walk.
  bool unchanged() const {
    alignas(inotify_event) char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    return n < 0 && errno == EAGAIN;
  }

 private:
  static constexpr std::size_t MAX_FOLDERS = 4096;
  static bool local(const struct statfs& fs) {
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

  int fd_;
  bool usable_;
  std::size_t folders_ = 0;
  std::optional<dev_t> device_;
};

std::vector<fs::path> walk(const fs::path& folder, Watch& watch) {
  static constexpr std::string_view skipped[] = {".git",      "venv",        ".pnpm-store", "Pods",        ".tox",
                                                 ".venv",     ".next",       ".nuxt",       "target",      ".gradle",
                                                 "__pycache__", ".mypy_cache", "node_modules", "site-packages"};
  constexpr std::size_t max_entries = 20000, max_found = 400, max_depth = 12;
  std::vector<fs::path> found;
  std::vector<std::pair<fs::path, std::size_t>> stack{{folder, 0}};
  std::size_t counted = 0;
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    watch.add(dir, depth == 0);
    // Folders below the top are entered only as the folders they were listed as.
    Listing listing(dir, depth == 0);
    if (!listing.opened()) {
      watch.give_up();
      continue;
    }
    watch.listed(listing.fd());
    while (auto entry = listing.next()) {
      if (++counted > max_entries || found.size() >= max_found) {
        std::sort(found.begin(), found.end());
        return found;
      }
      if (entry->type == DT_UNKNOWN) {  // vanished or unreadable
        watch.give_up();
        continue;
      }
      std::string decoded;
      std::string_view name = entry->name;
      if (!platform::text::is_utf8(name)) name = decoded = platform::text::lossy(name);
      if (entry->type == DT_DIR) {
        bool skip = std::find(std::begin(skipped), std::end(skipped), name) != std::end(skipped);
        if (depth + 1 < max_depth && !skip) stack.emplace_back(dir / entry->name, depth + 1);
        continue;
      }
      if (!client_calls::secret(name)) continue;
      fs::path path = dir / entry->name;
      if (entry->type == DT_LNK) {
        watch.give_up();
        std::error_code cec;
        auto target = fs::canonical(path, cec);
        found.push_back(cec ? path : target);
      } else {
        found.push_back(std::move(path));
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The last walks of a few folders, each kept while its watch sees no change:
// a sandboxed command walks its folder before every run.
struct Walked {
  fs::path folder;
  std::unique_ptr<Watch> watch;
  std::vector<fs::path> found;
};
constexpr std::size_t KEPT_WALKS = 4;
std::mutex WALKS_LOCK;
std::vector<Walked> WALKS;  // the most recent last

}  // namespace

std::vector<fs::path> secret_files(const fs::path& folder) {
  std::lock_guard g(WALKS_LOCK);
  auto it = std::find_if(WALKS.begin(), WALKS.end(), [&](const Walked& w) { return w.folder == folder; });
  if (it != WALKS.end()) {
    Walked kept = std::move(*it);
    WALKS.erase(it);
    if (kept.watch->unchanged()) {
      auto found = kept.found;
      WALKS.push_back(std::move(kept));
      return found;
    }
  }
  auto watch = std::make_unique<Watch>();
  auto found = walk(folder, *watch);
  if (watch->usable()) {
    if (WALKS.size() == KEPT_WALKS) WALKS.erase(WALKS.begin());
    WALKS.push_back({folder, std::move(watch), found});
  }
  return found;
}

bool is_opened(std::string_view rel, const std::vector<std::string>& open) {
  return !rel.empty() && std::any_of(open.begin(), open.end(), [&](const std::string& pattern) {
    return permissions::path_matches(pattern, rel);
  });
}

std::vector<fs::path> kept_out(const fs::path& folder, const std::optional<fs::path>& home,
                               const std::vector<std::string>& open) {
  std::vector<fs::path> out;
  for (auto& p : secret_files(folder))
    if (!is_opened(client_calls::relative(folder, p), open)) out.push_back(std::move(p));
  if (home)
    for (auto entry : HOME_SIGN_INS)
      if (present(*home / entry)) out.push_back(*home / entry);
  return out;
}

namespace {

// The non-empty runs of `s` between any of the characters `seps`.
std::vector<std::string_view> runs_between(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find_first_of(seps, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

bool names_secret(std::string_view line) {
  for (auto piece : platform::text::split_white(line))
    for (auto word : runs_between(piece, ";&|<>()'\"=`,:")) {
      auto parts = runs_between(word, "/");
      if (!parts.empty() &&
          (client_calls::secret(parts.back()) || platform::text::ascii_lower(parts.back()) == ".git-credentials"))
        return true;
      for (auto p : parts)
        if (p == ".ssh" || p == ".aws" || p == ".kube" || p == ".gnupg" || p == ".docker") return true;
      if (word.find(".config/gh") != std::string_view::npos || word.find(".config/pellora") != std::string_view::npos)
        return true;
    }
  return false;
}

}  // namespace commands
