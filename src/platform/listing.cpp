#include "platform/listing.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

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
