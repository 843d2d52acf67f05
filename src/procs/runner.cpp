/*
 * Launches command lines, watches them while they run and turns their end into a result or a
 * refusal. run_with() checks the request and passes an ordinary line to run_line(), which picks
 * the shell the launcher calls for; finish() then sets the environment, calls stream() and judges
 * the outcome. Inside stream(), two reader threads feed one channel, while the calling thread
 * drains it, passes chunks to the sink, and looks after exit, time limit and watch. The readers
 * are always joined before the pipes and the channel they use are destroyed.
 */
#include "procs/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/home.hpp"
#include "toolkit/paths.hpp"
#include "gate/secret_access.hpp"
#include "platform/dirs.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "procs/compose.hpp"
#include "procs/landlock.hpp"
#include "gate/docker.hpp"
#include "procs/sandbox.hpp"

namespace fs = std::filesystem;
using client_calls::failed;
using client_calls::Outcome;
using client_calls::refused;
using Clock = std::chrono::steady_clock;

namespace commands {

namespace {

bool exists(const char* p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The first executable regular file wins, in PATH order. Empty entries are skipped, so the current
// folder is not searched through them.
std::optional<std::string> on_path(std::string_view name) {
  auto path = platform::dirs::env("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    auto colon = rest.find(':');
    auto dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate.string();
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// The flags every sandboxed run uses, on the bare root: if this runs, the
// sandbox works on this computer.
bool probe(const std::string& program) {
  Command c;
  c.program = program;
  c.args = {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-pid", "--die-with-parent",
            "--new-session", "--cap-drop", "ALL", "--", "/bin/sh", "-c", "true"};
  c.scoped = true;  // as unapproved runs start it
  auto r = stream(c, 10, nullptr);
  // stream() reports success for any command that started, so the exit status has to be checked
  // here.
  return r && r->exited && r->code == 0 && !r->timed_out;
}

}  // namespace

Launcher Launcher::platform() {
  static std::mutex m;
  static std::map<std::string, bool> probed;
  auto program = on_path("bwrap");
  if (program) {
    bool ok;
    {
      // The lock is held during the probe, so callers arriving together wait for one probe instead
      // of each running their own. A failed probe is remembered too, for as long as the process
      // lives.
      std::lock_guard g(m);
      auto it = probed.find(*program);
      if (it != probed.end()) {
        ok = it->second;
      } else {
        ok = probe(*program);
        probed[*program] = ok;
      }
    }
    if (ok) return Launcher{Sandboxed{*program, {}, false}};
  }
  return Launcher{Unavailable{std::string(NO_SANDBOX)}};
}

Launcher Launcher::opening(Launcher launcher, std::vector<std::string> open) {
  if (auto* s = std::get_if<Sandboxed>(&launcher.form)) s->open = std::move(open);
  return launcher;
}

Command free_shell(std::string_view line) {
  Command c;
  if (exists("/bin/zsh")) {
    c.program = "/bin/zsh";
    c.args = {"-l", "-c", std::string(line)};
  } else {
    c.program = "/bin/sh";
    c.args = {"-c", std::string(line)};
  }
  return c;
}

// Works out the confinement for the folder, prepares it, then wraps the same shell command that
// free_shell() would give in the sandbox program's arguments. An error from bwrap_args() ends it
// before any command is built.
std::expected<Command, std::string> sandboxed_shell(const std::string& program, const fs::path& folder,
                                                    std::string_view line, bool approved,
                                                    const std::vector<std::string>& open) {
  auto inputs = gather(folder, approved, open, home::user_home);
  auto confinement = confine(inputs);
  prepare(confinement);
  auto b = bwrap_args(confinement);
  if (!b) return std::unexpected(b.error());
  Command shell = free_shell(line);
  Command c;
  c.program = program;
  c.args = std::move(b->args);
  // Ends the sandbox program's own options; what follows is the shell and its arguments.
  c.args.push_back("--");
  c.args.push_back(shell.program);
  c.args.insert(c.args.end(), shell.args.begin(), shell.args.end());
  c.inherit = std::move(b->fds);
  // The watch is set only when some path is left uncovered. The closure owns its list, because
  // confinement is gone by the time stream() calls it.
  if (auto w = uncovered(confinement); !w.absent.empty() || !w.links.empty())
    c.watch = [w = std::move(w)] { return put_back(w); };
  if (!approved) {
    c.scoped = true;
    for (auto v : SESSION_VARIABLES) c.unset(std::string(v));
    // These programs answer a credential prompt by failing, so git and ssh give up instead of
    // waiting for someone to type.
    c.set("GIT_ASKPASS", "/usr/bin/false");
    c.set("SSH_ASKPASS", "/usr/bin/false");
    c.set("SSH_ASKPASS_REQUIRE", "never");
  }
  if (confinement.private_temp) c.set("TMPDIR", "/tmp");
  return c;
}

namespace {

struct Chunk {
  int stream;  // 0 stdout, 1 stderr
  std::string text;
};

// Chunks from the readers to the run; readers never block on it.
struct Channel {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Chunk> chunks;
  // Readers that have not ended yet. stream() sets it before starting them, and each reader lowers
  // it once through close().
  int open = 0;

  void send(int stream, std::string text) {
    {
      std::lock_guard g(m);
      chunks.push_back({stream, std::move(text)});
    }
    cv.notify_one();
  }
  void close() {
    {
      std::lock_guard g(m);
      --open;
    }
    cv.notify_one();
  }
  // A chunk, or none after `wait`; `closed` tells whether every reader ended.
  std::optional<Chunk> receive(std::chrono::milliseconds wait, bool& closed) {
    std::unique_lock g(m);
    cv.wait_for(g, wait, [&] { return !chunks.empty() || open == 0; });
    // Closed means ended and drained: chunks still queued after the last reader has gone are
    // handed out first, so no final output is lost.
    closed = open == 0 && chunks.empty();
    if (chunks.empty()) return std::nullopt;
    Chunk c = std::move(chunks.front());
    chunks.pop_front();
    closed = false;
    return c;
  }
};

// Reads one pipe until its end, an error, or the run's stop signal, sending
// whole characters only.
void read_pipe(int fd, int stop, int stream, Channel& ch) {
  // Bytes read but not yet sent. If a read ends after the first byte of a two-byte character, that
  // byte waits here and goes out with the next read.
  std::string pending;
  char buf[8192];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before reading, so a process that keeps writing can't hold the reader after the run
    // has ended. Closing the write end of the stop pipe is what wakes poll() here.
    if (fds[1].revents) break;  // the run stopped listening
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // No more bytes will come to complete the character, so the rest is sent through the lossy
      // conversion.
      if (!pending.empty()) ch.send(stream, platform::text::lossy(pending));
      break;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t keep = platform::text::incomplete_tail(pending);
    if (pending.size() > keep) {
      ch.send(stream, platform::text::lossy(std::string_view(pending).substr(0, pending.size() - keep)));
      pending.erase(0, pending.size() - keep);
    }
  }
  // Needed on every way out of the loop: without it receive() would never report the channel
  // closed.
  ch.close();
}

// The kept copy of one stream: a head, a rolling tail, and what fell between.
struct Capture {
  std::string head, tail;
  std::size_t head_chars = 0, tail_chars = 0, cut = 0;
  std::size_t whole = 0;  // keep everything up to this many bytes instead

  void add(std::string_view text) {
    // In whole mode the head takes bytes up to the limit, cut back to a character boundary, and
    // the rest is only counted. The tail stays unused.
    if (whole) {
      if (head.size() < whole) {
        std::size_t take = platform::text::floor_boundary(text, std::min(text.size(), whole - head.size()));
        head.append(text.substr(0, take));
        text.remove_prefix(take);
      }
      cut += platform::text::chars(text);
      return;
    }
    if (head_chars < HEAD_CHARS) {
      auto part = platform::text::first_chars(text, HEAD_CHARS - head_chars);
      head += part;
      head_chars += platform::text::chars(part);
      text.remove_prefix(part.size());
    }
    if (text.empty()) return;
    tail += text;
    tail_chars += platform::text::chars(text);
    // Example: one chunk of 10000 characters gives 2500 to the head and 7500 to the tail; 3000 are
    // then dropped from the tail's front, leaving 4500 and a cut of 3000.
    if (tail_chars > TAIL_CHARS) {
      std::size_t drop = tail_chars - TAIL_CHARS;
      tail.erase(0, platform::text::first_chars(tail, drop).size());
      tail_chars -= drop;
      cut += drop;
    }
  }
  std::string text() const {
    if (whole) return head;
    // Up to 7000 characters nothing has been cut, and head and tail join into the exact text.
    if (cut == 0) return head + tail;
    return fmt::format("{}\n[… {} characters cut …]\n{}", head, cut, tail);
  }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// A nonzero exit, death by a signal and a timeout are all reported in the returned value; the
// error is only for a command that couldn't be started. The sink is called on the calling thread,
// so a slow sink delays the checks in the loop below.
std::expected<Streamed, Outcome> stream(const Command& command, unsigned timeout_s, const Sink& sink,
                                        std::size_t whole_bytes) {
  // Closing the write end tells the readers to stop.
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0)
    return std::unexpected(
        failed(fmt::format("the command couldn't start: {}", platform::files::errno_text(errno))));
  // Declared before settle, as are the other descriptors, the channel and the threads: destruction
  // runs backwards, so settle joins the readers while all of these still exist.
  Fd stop_read{stop_pipe[0]}, stop_write{stop_pipe[1]};

  // Taken before the spawn, so starting the child counts towards both the limit and the reported
  // duration.
  auto start = Clock::now();
  auto child = spawn(command);
  if (!child) return std::unexpected(failed(fmt::format("the command couldn't start: {}", child.error())));
  Fd out{child->out}, err{child->err};
  const pid_t pid = child->pid;
  // This is -1 if the call fails; the loop then sleeps in short steps instead of polling it.
  Fd exit_fd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};  // readable once the child exits; close-on-exec

  Channel ch;
  std::vector<std::thread> readers;
  bool have_exit = false, timed_out = false, reaped = false;
  int status = 0;
  auto kill_group = [&] {
    // A negative pid signals the whole process group. The guard matters because kill(-1) would
    // reach every process this user may signal. The second kill addresses the child itself,
    // whether or not the group exists.
    if (pid > 1) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  };
  // However this call ends (a sink that throws included), the child is ended
  // and reaped, and the readers are stopped and joined before their pipes and
  // the channel go away.
  struct Settle {
    std::function<void()> fn;
    ~Settle() { fn(); }
  } settle{[&] {
    // Once the exit was collected the pid may belong to another process, so it must not be
    // signalled or waited for again.
    if (!have_exit) {
      kill_group();
      int st;
      ::waitpid(pid, &st, 0);
    }
    // The exchange leaves -1 behind, so the Fd destructor doesn't close the same number twice.
    if (stop_write.fd >= 0) ::close(std::exchange(stop_write.fd, -1));
    for (auto& t : readers)
      if (t.joinable()) t.join();
  }};
  try {
    // Set before the first thread starts, or receive() could find a count of zero and take the
    // channel for closed.
    ch.open = 2;
    readers.emplace_back(read_pipe, out.fd, stop_read.fd, 0, std::ref(ch));
    readers.emplace_back(read_pipe, err.fd, stop_read.fd, 1, std::ref(ch));
  } catch (const std::system_error& e) {
    ch.open = static_cast<int>(readers.size());
    return std::unexpected(failed(fmt::format("the command couldn't start: {}", e.what())));
  }

  const auto deadline = start + std::chrono::seconds(timeout_s);
  Capture caps[2];
  caps[0].whole = caps[1].whole = whole_bytes;
  Clock::time_point exit_seen;
  std::vector<fs::path> made_guarded;
  static constexpr const char* names[2] = {"stdout", "stderr"};
  for (;;) {
    bool closed = false;
    // The 50 ms bound lets the checks below go on while the command prints nothing.
    auto chunk = ch.receive(std::chrono::milliseconds(50), closed);
    if (chunk) {
      if (sink) sink(names[chunk->stream], chunk->text);
      caps[chunk->stream].add(chunk->text);
    } else if (have_exit && closed) {
      break;
    }
    if (have_exit) {
      // Output still held open by a grandchild is waited for one second at most.
      if (Clock::now() - exit_seen >= std::chrono::seconds(1)) break;
      // Skips the watch, the wait and the deadline: the child is already reaped, and only leftover
      // output is of interest now.
      continue;
    }
    // A closed channel makes receive() return at once, so without this pause the loop would spin
    // until the child exits.
    if (!chunk && closed) {
      // Both pipes ended but the child still runs: wait on its exit instead.
      pollfd p{exit_fd.fd, POLLIN, 0};
      if (exit_fd.fd >= 0) ::poll(&p, 1, 50);
      else ::poll(nullptr, 0, 50);
    }
    // Runs on each pass while the child lives. The kill doesn't end the loop by itself: a waitpid
    // below collects the child, and finish() learns the cause from made_guarded.
    if (command.watch) {
      // Something the sandbox could not stop: the run ends here.
      auto made = command.watch();
      if (!made.empty()) {
        made_guarded.insert(made_guarded.end(), made.begin(), made.end());
        kill_group();
      }
    }
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      status = st;
      have_exit = reaped = true;
      exit_seen = Clock::now();
    } else if (Clock::now() >= deadline) {
      // Not exited, or the query failed (its error is ignored): the limit holds.
      kill_group();
      // Blocking is acceptable here, since SIGKILL can't be ignored. A child that exited just
      // before the kill keeps its real exit status, so a timed-out run can still carry an exit
      // code.
      reaped = ::waitpid(pid, &st, 0) == pid;
      status = st;
      have_exit = true;
      timed_out = true;
      exit_seen = Clock::now();
    }
  }

  // Readers stop at once; none outlives this call, its pipes or the channel.
  settle.fn();
  // The work is done, so the destructor finds nothing left to do.
  settle.fn = [] {};
  // One last look catches a change made between the final check in the loop and the child's end.
  if (command.watch) {
    auto made = command.watch();
    made_guarded.insert(made_guarded.end(), made.begin(), made.end());
  }

  Streamed s;
  s.stdout_text = caps[0].text();
  s.stderr_text = caps[1].text();
  s.exited = reaped && WIFEXITED(status);
  // Zero also stands for a run ended by a signal, so test exited before trusting it.
  s.code = s.exited ? WEXITSTATUS(status) : 0;
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Rounded to tenths: 1.26 s becomes 12.6, then 13, then 1.3.
  s.duration_s = std::round(secs * 10) / 10;
  s.timed_out = timed_out;
  s.truncated = caps[0].cut != 0 || caps[1].cut != 0;
  s.made_guarded = std::move(made_guarded);
  return s;
}

namespace {

const char* SANDBOX_REFUSED =
    "the folder's sandbox refused part of it (writing outside the folder, or a file kept out of reach: a secret file "
    "such as .env or a key, or a sign-in, is read only by a command the user says yes to, so a command that needs one "
    "names it, and the user is asked)";

// Said in every unapproved sandboxed run where the kernel cannot scope
// abstract sockets, rather than pretend they are kept out.
const char* NO_SOCKET_SCOPE =
    "this computer's kernel has no Landlock socket scoping: abstract unix sockets of the session (a bus at an "
    "abstract address) stay reachable from the sandbox";

platform::Value result(const Streamed& s, bool sandboxed, const std::vector<std::string>* secrets, bool timed_out) {
  platform::Value v = platform::Value::object();
  v["approval"] = "policy";
  v["duration_s"] = s.duration_s;
  // Null tells a run ended by a signal apart from one that exited with 0.
  v["exit_code"] = s.exited ? platform::Value(s.code) : platform::Value(nullptr);
  v["sandboxed"] = sandboxed;
  if (secrets) v["secrets_needed"] = *secrets;
  v["stderr"] = s.stderr_text;
  v["stdout"] = s.stdout_text;
  v["timed_out"] = timed_out;
  v["truncated"] = s.truncated;
  return v;
}

// Counts characters, not bytes: for 2000 characters and n = 1500 it skips the first 500, so no
// character is split.
std::string last_chars(std::string_view text, std::size_t n) {
  std::size_t total = platform::text::chars(text);
  if (total <= n) return std::string(text);
  return std::string(text.substr(platform::text::first_chars(text, total - n).size()));
}

}  // namespace

// Judges the run in a fixed order: changed guarded files, then timeout or success, then secrets
// the command seems to need, then a sandbox refusal, and last an ordinary failure. The first and
// fourth are errors; the others return a result value, so a nonzero exit alone is not an error.
RunResult finish(const fs::path& folder, const fs::path& cwd, Command command, unsigned timeout_s,
                 const Launcher& launcher, const Sink& sink, const ExtraEnv& extra) {
  command.cwd = cwd;
  command.set("TERM", "dumb");
  command.set("NO_COLOR", "1");
  command.set("PAGER", "cat");
  command.set("GIT_PAGER", "cat");
  command.set("GIT_TERMINAL_PROMPT", "0");
  for (const auto& [k, v] : extra) command.set(k, v);

  auto s = stream(command, timeout_s, sink);
  if (!s) return std::unexpected(s.error());
  const bool sandboxed = launcher.sandboxed();
  if (!s->made_guarded.empty()) {
    std::vector<std::string> names;
    for (const auto& p : s->made_guarded) {
      auto rel = client_calls::relative(folder, p);
      // A path with no name relative to the folder is shown in full.
      names.push_back(rel.empty() ? platform::text::lossy(p.native()) : rel);
    }
    return std::unexpected(refused(fmt::format(
        "{}; it changed {}, which git or Pellora read: put back as it was, and the run ended", SANDBOX_REFUSED,
        fmt::join(names, ", "))));
  }
  auto with_note = [&](platform::Value v) {
    if (command.scoped && landlock::version() < landlock::SCOPES_VERSION) v["note"] = NO_SOCKET_SCOPE;
    return v;
  };
  // Success and timeout return before the output is searched, so a command that merely prints
  // "permission denied" and exits with 0 is not taken for a refusal.
  if (s->timed_out || (s->exited && s->code == 0)) return with_note(result(*s, sandboxed, nullptr, s->timed_out));

  if (auto* box = std::get_if<Launcher::Sandboxed>(&launcher.form)) {
    // An unapproved run that failed may have needed a closed secret file. Naming those files in
    // the result comes before the plain refusal below, which would hide what to ask for.
    if (!box->approved) {
      auto closed = secret_access::closed(folder, box->open);
      if (!closed.empty()) {
        auto needed = secret_access::implicated(closed, s->stdout_text + "\n" + s->stderr_text,
                                                sandbox_refused(s->stderr_text));
        if (!needed.empty()) return with_note(result(*s, true, &needed, false));
      }
    }
    // Applies to approved runs too, as they are also confined.
    if (sandbox_refused(s->stderr_text))
      return std::unexpected(
          refused(fmt::format("{}; the end of its output:\n{}", SANDBOX_REFUSED, last_chars(s->stderr_text, 1500))));
  }
  return with_note(result(*s, sandboxed, nullptr, s->timed_out));
}

// An unavailable sandbox ends the run here and never falls back to the free shell. policy() is not
// consulted at this level; run_with() does that before calling.
RunResult run_line(const fs::path& folder, const fs::path& cwd, std::string_view line, unsigned timeout_s,
                   const Launcher& launcher, const Sink& sink, const ExtraEnv& extra) {
  if (auto* u = std::get_if<Launcher::Unavailable>(&launcher.form)) return std::unexpected(refused(u->message));
  Command command;
  if (auto* box = std::get_if<Launcher::Sandboxed>(&launcher.form)) {
    auto c = sandboxed_shell(box->program, folder, line, box->approved, box->open);
    if (!c) return std::unexpected(failed(fmt::format("the command couldn't start: {}", c.error())));
    command = std::move(*c);
  } else {
    // Reached by the Free and Other forms.
    command = free_shell(line);
  }
  return finish(folder, cwd, std::move(command), timeout_s, launcher, sink, extra);
}

unsigned time_limit(const platform::Value& args) {
  if (!args.is_object()) return 120;
  auto it = args.find("timeout_s");
  if (it == args.end() || !(it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)))
    return 120;
  auto n = it->get<std::uint64_t>();
  // The limit is applied in 64 bits before narrowing: 4294967297 gives 600, where casting first
  // would give 1.
  return n == 0 ? 1 : static_cast<unsigned>(std::min<std::uint64_t>(n, 600));
}

RunResult run_with(const fs::path& folder, const platform::Value& args, const Launcher& launcher, const Sink& sink,
                   const ExtraEnv& extra) {
  std::string line(platform::text::trim(client_calls::text(args, "command")));
  if (line.empty()) return std::unexpected(failed("an empty command"));

  unsigned timeout = time_limit(args);

  auto where = client_calls::resolve(folder, client_calls::text(args, "cwd"));
  if (!where) return std::unexpected(where.error());
  std::error_code ec;
  // With the error code, a path that can't be examined is reported as not a folder instead of
  // throwing.
  if (!fs::is_directory(where->real, ec)) return std::unexpected(failed(fmt::format("{}: not a folder", where->shown)));

  // Must come before policy(), which refuses the Docker tools outright: a line that parses into a
  // Docker request goes to docker::run and never reaches the shell.
  auto parsed = docker::parse(line);
  if (auto* asked = std::get_if<docker::Asked>(&parsed))
    return docker::run(folder, where->real, *asked, timeout, launcher, sink);
  if (auto* no = std::get_if<Outcome>(&parsed)) return std::unexpected(*no);
  if (auto stop = policy(line)) return std::unexpected(*stop);
  return run_line(folder, where->real, line, timeout, launcher, sink, extra);
}

namespace {

// Words that run the next word as the command (with their options and
// VAR=value words): they hide nothing from the patterns below.
const std::string WRAPPERS =
    R"(((\S*/)?((env|nohup|exec|time|nice)(\s+-\S+(\s+[^-\s;&|()`]\S*)?)*|command(\s+-p)*)\s+|[A-Za-z_][A-Za-z0-9_]*=\S*\s+)*)";

// Where a command starts: the line's start, a separator (a line end is one
// too), a subshell or a substitution.
const std::string STARTS = R"((^|[;&|(`\n]|\$\()\s*)";

// Matches a tool only where a command can start, with an optional path before it and a boundary
// after it. "FOO=1 env -i sudo ls" and "ls; /usr/bin/sudo ls" match sudo; "echo sudo" and "sudoku"
// don't.
std::string tool_pattern(const char* tools) {
  return STARTS + WRAPPERS + R"((\S*/)?()" + tools + R"()(\s|$|[;&|)`]))";
}

}  // namespace

// The patterns are compiled once, at the first call, and tried in order; the first match decides
// which refusal the caller gets.
std::optional<Outcome> policy(std::string_view line) {
  static const RE2 other_user(tool_pattern("sudo|doas|su"));
  static const RE2 docker_tools(tool_pattern("docker|docker-compose|podman|nerdctl"));
  // Quotes count as a start and as an end here, so sh -c 'git push' is found. Options between git
  // and push are allowed for, with their values, as in "git -C dir push".
  static const RE2 git_push(std::string(R"((^|[;&|(`'"\n]|\$\()\s*)") + WRAPPERS +
                            R"((\S*/)?git(\s+-\S+(\s+[^-\s'"]\S*)?)*\s+push(\s|$|[;&|)`'"]))");
  re2::StringPiece s(line.data(), line.size());
  if (RE2::PartialMatch(s, other_user))
    return refused("a command as another user (sudo) can't run here: ask the user to run it in a terminal");
  if (RE2::PartialMatch(s, docker_tools)) return refused(docker::USAGE);
  if (RE2::PartialMatch(s, git_push))
    return refused(
        "git push doesn't run as a command: commit, then push with the git tool's push (the user approves it in the "
        "chat)");
  return std::nullopt;
}

// Goes by the words alone, ignoring ASCII case, which is why finish() asks only about sandboxed
// runs that failed.
bool sandbox_refused(std::string_view text) {
  std::string lower = platform::text::ascii_lower(text);
  for (std::string_view needle : {"operation not permitted", "sandbox-exec:", "deny(1)", "permission denied",
                                  "read-only file system"})
    if (lower.find(needle) != std::string::npos) return true;
  std::string_view rest = lower;
  while (!rest.empty()) {
    // This prefix counts only at the start of a line, unlike the phrases above, which may stand
    // anywhere in the text.
    if (rest.starts_with("bwrap:")) return true;
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return false;
}

}  // namespace commands
