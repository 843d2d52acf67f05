/*
 * Runs shell commands that outlive the call that started them and keeps the latest part of their
 * output. start spawns the command and registers a Proc; two reader threads and one waiting thread
 * then update its state under its mutex and signal its condition variable. Later calls find the
 * Proc in the registry to read, list or stop it. Where both locks are held, the registry's is
 * taken first and the Proc's second; taking them the other way round could deadlock. Output
 * offsets count from the first byte ever received, including bytes that have since left the
 * buffer.
 */
#include "procs/background.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "gate/docker.hpp"
#include "platform/text.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;
using client_calls::failed;
using client_calls::refused;
using Clock = std::chrono::steady_clock;

namespace background {

namespace {

// Guarded by reg_lock. The counter only grows, so an id is not given twice in one process, even
// after its entry is erased.
struct Registry {
  std::vector<ProcPtr> procs;
  std::uint64_t counter = 0;
};

// Never deleted, like the registry below, so both stay usable while static destructors run at
// exit.
std::mutex& reg_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Anything but an integer gives none. Unsigned values past INT64_MAX are clamped, since a plain
// cast would turn them negative.
std::optional<std::int64_t> int_arg(const platform::Value& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return std::nullopt;
  const auto& v = args[key];
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX));
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Null means the command is still running or did not exit by itself (a signal ended it); `running`
// tells these apart.
platform::Value code_json(const State& s) { return s.exit_code ? platform::Value(*s.exit_code) : platform::Value(); }

// Signals the whole group, unless the leader is already reaped (then its
// number may belong to someone else). Call under the Proc's mutex.
void signal_group(const Proc& p, int sig) {
  // A negative number addresses a process group. The test for pid > 1 matters because kill(-1)
  // would signal every process this user may signal, and kill(0) our own group.
  if (p.pid > 1 && !p.state.reaped) ::kill(-p.pid, sig);
}

// Holds its own ProcPtr, so the Proc lives on while output may come, even once erased from the
// registry. The blocking read is made without the mutex.
void read_pipe(ProcPtr p, int fd) {
  std::string buf(8192, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard lock(p->m);
      auto& s = p->state;
      s.buffer.append(buf.data(), static_cast<std::size_t>(n));
      if (s.buffer.size() > BUFFER_BYTES) {
        // Cutting the front and counting it keeps dropped + buffer.size() equal to all bytes
        // received. With a limit of 100, 90 held and 30 read, 20 are cut and `dropped` grows by
        // 20.
        std::size_t cut = s.buffer.size() - BUFFER_BYTES;
        s.buffer.erase(0, cut);
        s.dropped += cut;
      }
    }
    p->cv.notify_all();
  }
  ::close(fd);
}

// Kept with the output, where the agent reads it.
void append_note(Proc& p, const std::string& text) {
  {
    // The note counts in the offsets like the command's own output, so a reader that continues
    // from its last offset gets it too.
    std::lock_guard lock(p.m);
    p.state.buffer += text;
    if (p.state.buffer.size() > BUFFER_BYTES) {
      std::size_t cut = p.state.buffer.size() - BUFFER_BYTES;
      p.state.buffer.erase(0, cut);
      p.state.dropped += cut;
    }
  }
  p.cv.notify_all();
}

std::string put_back_note(const fs::path& folder, const std::vector<fs::path>& made) {
  std::string names;
  for (const auto& m : made) {
    auto rel = client_calls::relative(folder, m);
    if (!names.empty()) names += ", ";
    names += rel.empty() ? platform::text::lossy(m.native()) : rel;
  }
  return fmt::format(
      "\n[the folder's sandbox refused part of it: the command changed {}, which git or Pellora read: put back as it "
      "was, and the command was stopped]\n",
      names);
}

void follow(const ProcPtr& p, int out, int err, commands::Command::Watch watch) {
  // Counts the readers that have finished. It is shared because this function returns while the
  // threads still run.
  auto done = std::make_shared<std::atomic<int>>(0);
  for (int fd : {out, err})
    std::thread([p, fd, done] {
      read_pipe(p, fd);
      done->fetch_add(1);
    }).detach();
  std::thread([p, done, watch = std::move(watch)] {
    // Wait for the end without reaping: the leader's number stays taken (and
    // with it the group's) until the reap below, made under the mutex that
    // every signal is sent under. Meanwhile what the sandbox cannot cover is
    // watched, as for a run in the foreground.
    auto check = [&] {
      auto made = watch();
      if (made.empty()) return;
      {
        // Only the signal is sent here; the loop below goes on and sees the leader's end at a
        // later waitid.
        std::lock_guard lock(p->m);
        signal_group(*p, SIGKILL);
      }
      append_note(*p, put_back_note(p->folder, made));
    };
    for (;;) {
      siginfo_t info{};
      // WNOWAIT leaves the ended leader unreaped. With a watch the call must not block, so that
      // the check runs about every 50 ms; without one the thread just sleeps in waitid.
      int r = ::waitid(P_PID, static_cast<id_t>(p->pid), &info, WEXITED | WNOWAIT | (watch ? WNOHANG : 0));
      if (r != 0 && errno == EINTR) continue;
      // With WNOHANG, success and a si_pid still zero mean the leader has not ended, which is why
      // `info` is cleared on each pass.
      if (r != 0 || !watch || info.si_pid != 0) break;
      check();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Catches changes made since the last poll. It comes before the reap, while signal_group may
    // still reach what is left of the group.
    if (watch) check();
    int status = 0;
    {
      std::lock_guard lock(p->m);
      // Only after a stop: when a command ends by itself, the processes it left in its group are
      // not signalled here.
      if (p->state.stopping) ::kill(-p->pid, SIGKILL);  // what the stop left of the group
      ::waitpid(p->pid, &status, 0);
      p->state.reaped = true;
    }
    // Gives the readers up to 100 times 5 ms to take in the last output. The limit is needed
    // because a process left behind can hold the pipe open, and the command would then count as
    // running for as long as that lasts.
    for (int i = 0; i < 100 && done->load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
      std::lock_guard lock(p->m);
      // `running` and the exit code change under one lock, so whoever sees the end also sees the
      // code.
      p->state.running = false;
      if (WIFEXITED(status)) p->state.exit_code = WEXITSTATUS(status);
    }
    p->cv.notify_all();
  }).detach();
}

// Missing or negative gives 8000; otherwise the value is held between 100 and 12000, so 0 gives
// 100 and 20000 gives 12000.
std::size_t max_chars_arg(const platform::Value& args) {
  auto n = int_arg(args, "max_chars");
  if (!n || *n < 0) return 8000;
  if (*n <= 100) return 100;
  return static_cast<std::size_t>(std::min<std::int64_t>(*n, 12000));
}

// Returns at the deadline too, so callers look at `running` again. The mutex is free during the
// wait, which the waiting thread needs to record the end.
void wait_running(Proc& p, std::unique_lock<std::mutex>& lock, Clock::time_point until) {
  p.cv.wait_until(lock, until, [&] { return !p.state.running; });
}

}  // namespace

bool Proc::running() const {
  std::lock_guard lock(m);
  return state.running;
}

std::uint64_t now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Zero is accepted and means no wait; missing or negative gives 3 seconds, and more than 30 is cut
// to 30.
unsigned wait_arg(const platform::Value& args) {
  auto n = int_arg(args, "wait_s");
  if (!n || *n < 0) return 3;
  return static_cast<unsigned>(std::min<std::int64_t>(*n, 30));
}

// With 100 bytes dropped and 50 held, the end is 150. Offset 80 starts at 100 and reports 20 lost;
// an offset past 150 starts at 150 and gives empty text. Without an offset, a `max_chars` of 30
// starts at 120: that step back is in bytes, so text with multi-byte characters gives fewer than
// 30 of them.
Read read_from(const Proc& p, std::optional<std::int64_t> offset, std::size_t max_chars) {
  std::lock_guard lock(p.m);
  const auto& s = p.state;
  const std::uint64_t end = s.dropped + s.buffer.size();
  std::int64_t asked = offset ? *offset : std::max<std::int64_t>(0, static_cast<std::int64_t>(end) - static_cast<std::int64_t>(max_chars));
  std::int64_t start = std::min<std::int64_t>(asked, static_cast<std::int64_t>(end));
  std::uint64_t lost = 0;
  if (start < static_cast<std::int64_t>(s.dropped)) {
    lost = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.dropped) - asked);
    start = static_cast<std::int64_t>(s.dropped);
  }
  // A start inside a character, after a cut for instance, moves on to the next byte that can begin
  // one; r.offset tells where reading really began.
  std::size_t pos = static_cast<std::size_t>(static_cast<std::uint64_t>(start) - s.dropped);
  while (pos < s.buffer.size() && (static_cast<unsigned char>(s.buffer[pos]) & 0xC0) == 0x80) ++pos;
  Read r;
  r.offset = s.dropped + pos;
  r.dropped = lost;
  std::string_view rest = std::string_view(s.buffer).substr(pos);
  std::size_t used = 0, chars = 0;
  while (used < rest.size() && chars < max_chars) {
    std::size_t at = used;
    if (!platform::text::next_scalar(rest, at)) {
      // One U+FFFD per maximal invalid subpart: let the lossy decoder judge it.
      at = used + 1;
      while (at < rest.size() && (static_cast<unsigned char>(rest[at]) & 0xC0) == 0x80 && at - used < 4) ++at;
    }
    if (at == used) break;
    used = at;
    ++chars;
  }
  r.text = platform::text::lossy(rest.substr(0, used));
  // Counted in bytes of the buffer, not of r.text, where one bad byte becomes the three bytes of
  // U+FFFD.
  r.next_offset = r.offset + used;
  r.more = r.next_offset < end;
  return r;
}

Outcome start(const fs::path& folder, const std::string& session, const platform::Value& args,
              const commands::Launcher& launcher) {
  std::string line(platform::text::trim(client_calls::text(args, "command")));
  if (line.empty()) return failed("an empty command");
  const std::string cwd = client_calls::text(args, "cwd");
  auto where = client_calls::resolve(folder, cwd);
  if (!where) return where.error();
  std::error_code ec;
  if (!fs::is_directory(where->real, ec)) return failed(fmt::format("{}: not a folder", where->shown));
  if (auto no = commands::policy(line)) {
    // This refusal is recognised by its text and replaced by advice that fits a background start;
    // other refusals are passed on as they are.
    if (no->message() == docker::USAGE)
      return refused(
          "Docker doesn't run in the background: start the app with run `docker compose up -d` (it keeps running by "
          "itself), and read it with run `docker compose logs`");
    return *no;
  }
  commands::Command c;
  if (auto* u = std::get_if<commands::Launcher::Unavailable>(&launcher.form)) return refused(u->message);
  if (auto* box = std::get_if<commands::Launcher::Sandboxed>(&launcher.form)) {
    auto made = commands::sandboxed_shell(box->program, folder, line, box->approved, box->open);
    if (!made) return failed(fmt::format("the command couldn't start: {}", made.error()));
    c = std::move(*made);
  } else {
    c = commands::free_shell(line);
  }
  c.cwd = where->real;
  // Set for both forms of shell. Nobody sits at a terminal, so a pager or a git prompt could wait
  // for an answer that never comes, and colour codes would clutter the output.
  c.set("TERM", "dumb");
  c.set("NO_COLOR", "1");
  c.set("PAGER", "cat");
  c.set("GIT_PAGER", "cat");
  c.set("GIT_TERMINAL_PROMPT", "0");

  ProcPtr p;
  {
    // Held from the count to the push_back, so two starts at once cannot both take the last free
    // place.
    std::lock_guard lock(reg_lock());
    auto& reg = registry();
    auto running = std::ranges::count_if(reg.procs, [](const ProcPtr& x) { return x->running(); });
    if (static_cast<std::size_t>(running) >= MAX_RUNNING)
      return refused(
          fmt::format("{} commands already run in the background: stop one first (cmd.stop)", MAX_RUNNING));
    auto child = commands::spawn(c);
    if (!child) return failed(fmt::format("the command couldn't start: {}", child.error()));
    p = std::make_shared<Proc>();
    p->id = fmt::format("bg-{}", ++reg.counter);
    p->session = session;
    p->folder = folder;
    p->command = line;
    p->cwd = cwd;
    p->started_at = now();
    p->sandboxed = launcher.sandboxed();
    p->pid = child->pid;
    // Comes after the fields above, because the new threads read `pid` and `folder` without a
    // lock.
    follow(p, child->out, child->err, c.watch);
    reg.procs.push_back(p);
    // Finished commands beyond the limit are forgotten, starting with the earliest started;
    // running ones are skipped. A call that already holds a ProcPtr can go on using it.
    auto finished = std::ranges::count_if(reg.procs, [](const ProcPtr& x) { return !x->running(); });
    for (auto it = reg.procs.begin(); finished > static_cast<std::ptrdiff_t>(MAX_FINISHED) && it != reg.procs.end();) {
      if (!(*it)->running()) {
        it = reg.procs.erase(it);
        --finished;
      } else {
        ++it;
      }
    }
  }
  {
    // Lets a quick command give its result in this answer. The registry lock is already released,
    // so other calls are not held up.
    std::unique_lock lock(p->m);
    wait_running(*p, lock, Clock::now() + std::chrono::seconds(wait_arg(args)));
  }
  // Reads from the beginning; if there is more, the caller continues from next_offset.
  auto r = read_from(*p, 0, 8000);
  platform::Value v = platform::Value::object();
  v["approval"] = "policy";
  v["command"] = p->command;
  v["cwd"] = p->cwd;
  {
    // The command may have moved on since the read above. next_offset still matches the text
    // returned, so later output is not skipped.
    std::lock_guard lock(p->m);
    v["exit_code"] = code_json(p->state);
    v["next_offset"] = r.next_offset;
    v["output"] = r.text;
    v["running"] = p->state.running;
  }
  v["id"] = p->id;
  v["sandboxed"] = p->sandboxed;
  // Members in key order: "id" sorts before "next_offset".
  return Outcome::of(platform::sorted(platform::Sorted(v)));
}

std::variant<ProcPtr, Outcome> of_session(const std::string& session, const std::string& id) {
  // A command of another chat gets the same refusal as an unknown id. The ProcPtr returned stays
  // valid after the lock is released.
  std::lock_guard lock(reg_lock());
  for (const auto& p : registry().procs)
    if (p->id == id && p->session == session) return p;
  return refused(fmt::format("no background command {} in this chat (cmd.list lists them)", id));
}

Outcome output(const std::string& session, const platform::Value& args) {
  auto found = of_session(session, client_calls::text(args, "id"));
  if (auto* o = std::get_if<Outcome>(&found)) return *o;
  auto& p = std::get<ProcPtr>(found);
  auto offset = int_arg(args, "offset");
  const std::size_t max_chars = max_chars_arg(args);
  auto w = int_arg(args, "wait_s");
  // Unlike start, a missing or negative wait means none.
  const auto until = Clock::now() + std::chrono::seconds(w && *w >= 0 ? std::min<std::int64_t>(*w, 30) : 0);
  {
    std::unique_lock lock(p->m);
    // With an offset, one byte past it is enough: at offset 120 the wait ends once 121 bytes have
    // come. Without one, only the command's end or the deadline ends it.
    p->cv.wait_until(lock, until, [&] {
      if (!p->state.running) return true;
      if (!offset) return false;
      return *offset < static_cast<std::int64_t>(p->state.dropped + p->state.buffer.size());
    });
  }
  auto r = read_from(*p, offset, max_chars);
  platform::Value v = platform::Value::object();
  v["dropped"] = r.dropped;
  {
    std::lock_guard lock(p->m);
    v["exit_code"] = code_json(p->state);
    v["id"] = p->id;
    v["more"] = r.more;
    v["next_offset"] = r.next_offset;
    v["offset"] = r.offset;
    v["output"] = r.text;
    v["running"] = p->state.running;
  }
  return Outcome::of(std::move(v));
}

// Ends a running command in two steps, terminate then kill, and takes about five seconds at most
// in waits. For a command that has already ended it only reports the last output.
platform::Value stopped(const ProcPtr& p) {
  {
    std::unique_lock lock(p->m);
    if (p->state.running) {
      // Set before the signal, so that the waiting thread also kills what remains of the group
      // once the leader has ended.
      p->state.stopping = true;
      signal_group(*p, SIGTERM);
      wait_running(*p, lock, Clock::now() + std::chrono::seconds(3));
      if (p->state.running) {
        signal_group(*p, SIGKILL);
        wait_running(*p, lock, Clock::now() + std::chrono::seconds(2));
      }
    }
  }
  auto r = read_from(*p, std::nullopt, 8000);
  platform::Value v = platform::Value::object();
  std::lock_guard lock(p->m);
  v["exit_code"] = code_json(p->state);
  v["id"] = p->id;
  v["output"] = r.text;
  // False when the command still counts as running after both waits.
  v["stopped"] = !p->state.running;
  return v;
}

Outcome stop(const std::string& session, const platform::Value& args) {
  auto found = of_session(session, client_calls::text(args, "id"));
  if (auto* o = std::get_if<Outcome>(&found)) return *o;
  return Outcome::of(stopped(std::get<ProcPtr>(found)));
}

// Finds the command in any chat, unlike stop.
std::expected<platform::Value, std::string> stop_id(const std::string& id) {
  ProcPtr p;
  {
    std::lock_guard lock(reg_lock());
    for (const auto& x : registry().procs)
      if (x->id == id) p = x;
  }
  if (!p) return std::unexpected(fmt::format("no background command {}", id));
  // Called without the registry lock, which would otherwise block every start and lookup during
  // the waits.
  return stopped(p);
}

platform::Value list(const std::optional<std::string>& session) {
  std::vector<ProcPtr> procs;
  {
    std::lock_guard lock(reg_lock());
    // Copying the pointers lets the lock go early and keeps each Proc alive through the loop, even
    // if a start erases it meanwhile.
    procs = registry().procs;
  }
  platform::Value out = platform::Value::array();
  for (const auto& p : procs) {
    if (session && p->session != *session) continue;
    platform::Value v = platform::Value::object();
    std::lock_guard lock(p->m);
    // All output received so far, including what the buffer no longer holds.
    v["bytes"] = p->state.dropped + p->state.buffer.size();
    v["command"] = p->command;
    v["cwd"] = p->cwd;
    v["exit_code"] = code_json(p->state);
    v["folder"] = platform::text::lossy(p->folder.native());
    v["id"] = p->id;
    v["running"] = p->state.running;
    v["session_id"] = p->session;
    v["started_at"] = p->started_at;
    out.push_back(std::move(v));
  }
  return out;
}

Outcome list_call(const std::string& session) {
  platform::Value v = platform::Value::object();
  v["processes"] = list(session);
  return Outcome::of(std::move(v));
}

// Signals every running command before waiting for any, so that they all wind down at the same
// time.
void stop_all() {
  std::vector<ProcPtr> procs;
  {
    std::lock_guard lock(reg_lock());
    procs = registry().procs;
  }
  for (const auto& p : procs) {
    std::lock_guard lock(p->m);
    if (!p->state.running) continue;
    p->state.stopping = true;
    signal_group(*p, SIGTERM);
  }
  // One deadline for all of them: ten commands that ignore the signal cost two seconds together,
  // not twenty.
  const auto until = Clock::now() + std::chrono::seconds(2);
  for (const auto& p : procs) {
    std::unique_lock lock(p->m);
    wait_running(*p, lock, until);
  }
  // What ignored the terminate signal is killed; the exit goes on without
  // waiting for it.
  for (const auto& p : procs) {
    std::unique_lock lock(p->m);
    if (!p->state.running) continue;
    signal_group(*p, SIGKILL);
    // Each command that is still running adds at most half a second here.
    wait_running(*p, lock, Clock::now() + std::chrono::milliseconds(500));
  }
}

}  // namespace background
