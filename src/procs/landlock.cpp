/*
 * Wraps the raw Landlock system calls to find the kernel's interface version and to put the
 * calling thread under the scopes. The restriction checks the version first, then sets
 * no_new_privs, builds a ruleset and applies it.
 */
#include "procs/landlock.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/files.hpp"

namespace commands::landlock {

namespace {

// The kernel's ruleset attribute up to version 6 (older system headers lack
// the scopes).
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

constexpr unsigned CREATE_RULESET_VERSION = 1u << 0;
constexpr std::uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = 1u << 0;
constexpr std::uint64_t SCOPE_SIGNAL = 1u << 1;

}  // namespace

int version() {
  static const int v = [] {
    // With this flag, a null attribute and size 0, the call returns the version number instead of
    // a descriptor.
    long r = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, CREATE_RULESET_VERSION);
    return r < 0 ? 0 : static_cast<int>(r);
  }();
  return v;
}

std::expected<void, std::string> scope_this_thread() {
  if (version() < SCOPES_VERSION) return std::unexpected(std::string("this kernel's Landlock has no scopes"));
  // The kernel refuses an unprivileged restrict_self without this.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return std::unexpected("no_new_privs: " + platform::files::errno_text(errno));
  // Both access masks are zero, so file and network rights stay as they were.
  RulesetAttr attr{0, 0, SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL};
  long fd = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (fd < 0) return std::unexpected("Landlock ruleset: " + platform::files::errno_text(errno));
  long r = ::syscall(SYS_landlock_restrict_self, static_cast<int>(fd), 0);
  // Saved because close() may overwrite errno.
  int saved = errno;
  ::close(static_cast<int>(fd));
  if (r != 0) return std::unexpected("Landlock restriction: " + platform::files::errno_text(saved));
  return {};
}

}  // namespace commands::landlock
