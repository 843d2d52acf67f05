/*
 * Starts a child process with stdin from /dev/null and stdout and stderr on two new pipes, and
 * hands the pid and both read ends to the caller. The environment is built first, then file
 * actions and attributes are queued that take effect in the child before the program runs. Setup
 * failures come back as error text, with the pipes and spawn objects released by their
 * destructors.
 */
#include "procs/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/files.hpp"
#include "platform/runtime.hpp"

extern char** environ;

namespace commands {

namespace {

// Closes on scope exit unless released.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

struct Actions {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  Actions() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~Actions() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::vector<std::string> environment_of(const Command& command) {
  std::vector<std::string> env;
  if (!command.clean_env)
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : command.env) {
    // The "=" keeps TMUX from also matching TMUX_TMPDIR=. A name without a value is only removed,
    // and for a repeated name the last entry wins.
    std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& kv) { return kv.starts_with(prefix); });
    if (value) env.push_back(prefix + *value);
  }
  return env;
}

std::expected<Child, std::string> spawn(const Command& command) {
  platform::runtime::may_block("starting a process");
  Pipe out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
    return std::unexpected(platform::files::errno_text(errno));

  Actions a;
  int rc = 0;
  // These calls return their error instead of setting errno; the first one is kept.
  auto check = [&](int r) {
    if (rc == 0 && r != 0) rc = r;
  };
  check(posix_spawn_file_actions_addopen(&a.fa, 0, "/dev/null", O_RDONLY, 0));
  check(posix_spawn_file_actions_adddup2(&a.fa, out.fd[1], 1));
  check(posix_spawn_file_actions_adddup2(&a.fa, err.fd[1], 2));
  // dup2 onto itself clears close-on-exec for the named descriptors only.
  std::set<int> kept;
  for (const auto& f : command.inherit) {
    kept.insert(f->get());
    check(posix_spawn_file_actions_adddup2(&a.fa, f->get(), f->get()));
  }
  // Whatever else is open (a descriptor some library opened without
  // close-on-exec) never reaches the command.
  int top = kept.empty() ? 2 : *kept.rbegin();
  // With 5 and 7 inherited, top is 7: 3, 4 and 6 are closed here and everything from 8 up below.
  for (int fd = 3; fd < top; ++fd)
    if (!kept.contains(fd)) check(posix_spawn_file_actions_addclose(&a.fa, fd));
  check(posix_spawn_file_actions_addclosefrom_np(&a.fa, top + 1));
  // Runs before the exec, so a relative program path containing a slash resolves against cwd.
  if (command.cwd) check(posix_spawn_file_actions_addchdir_np(&a.fa, command.cwd->c_str()));

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  check(posix_spawnattr_setsigmask(&a.attr, &none));
  // Ignored signals would otherwise stay ignored across exec.
  check(posix_spawnattr_setsigdefault(&a.attr, &all));
  // Group 0 makes the child lead a new group whose id is its pid.
  check(posix_spawnattr_setpgroup(&a.attr, 0));
  check(posix_spawnattr_setflags(&a.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  if (rc != 0) return std::unexpected(platform::files::errno_text(rc));

  std::vector<std::string> args;
  args.push_back(command.program);
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // These pointers borrow from args, which must not change until the spawn returns.
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  auto env = environment_of(command);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  bool search = command.program.find('/') == std::string::npos;
  // The search uses this process's PATH, not one set in command.env.
  rc = search ? posix_spawnp(&pid, command.program.c_str(), &a.fa, &a.attr, argv.data(), envp.data())
              : posix_spawn(&pid, command.program.c_str(), &a.fa, &a.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(platform::files::errno_text(rc));

  Child c{pid, out.fd[0], err.fd[0]};
  // The caller now owns the read ends. The write ends still close here, without which the reader
  // would never see end of file.
  out.fd[0] = err.fd[0] = -1;
  return c;
}

}  // namespace commands
