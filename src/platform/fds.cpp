/*
 * Marks descriptors close-on-exec with one kernel call, or by walking /proc/self/fd when that call
 * fails.
 */
#include "platform/fds.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform::fds {

void close_on_exec_all() {
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Older kernels: walk the descriptor table.
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    while (auto* e = ::readdir(dir)) {
      int fd = std::atoi(e->d_name);
      // "." and ".." read as 0 through atoi and drop out here; the listing's own descriptor is
      // closed before the flags are set.
      if (fd > 2 && fd != own) open.push_back(fd);
    }
    ::closedir(dir);
  }
  for (int fd : open) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace platform::fds
