#include "procs/runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/wait.h>

#include <fstream>
#include <stdexcept>
#include <optional>

#include "platform/text.hpp"
#include "gate/docker.hpp"
#include "support/outcome_print.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using namespace commands;
using platform::Value;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

const Launcher FREE{Launcher::Free{}};

struct Seen {
  std::string out, err;
  std::vector<std::string> chunks;
  Sink sink() {
    return [this](std::string_view stream, std::string_view text) {
      (stream == "stdout" ? out : err) += text;
      chunks.emplace_back(text);
    };
  }
};

Value ran(const fs::path& dir, std::string_view line, unsigned timeout = 30, const Sink& sink = nullptr,
          const ExtraEnv& extra = {}) {
  auto r = run_line(dir, dir, line, timeout, FREE, sink, extra);
  if (!r) {
    ADD_FAILURE() << line << ": " << r.error().to_json().dump();
    return Value();
  }
  return *r;
}

std::size_t threads_now() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (auto* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// A process that is gone or only a zombie no longer runs.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

std::string digits(std::size_t from, std::size_t n) {
  std::string s;
  for (std::size_t i = from; i < from + n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

}  // namespace

TEST(Runner, ResultMembersInKeyOrder) {
  TempDir dir;
  Value v = ran(dir.path(), "echo out; echo err >&2; exit 3");
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"approval", "duration_s", "exit_code", "sandboxed", "stderr", "stdout",
                                            "timed_out", "truncated"}));
  EXPECT_EQ(v["approval"], "policy");
  EXPECT_EQ(v["exit_code"], 3);
  EXPECT_EQ(v["stdout"], "out\n");
  EXPECT_EQ(v["stderr"], "err\n");
  EXPECT_EQ(v["sandboxed"], false);
  EXPECT_EQ(v["timed_out"], false);
  EXPECT_EQ(v["truncated"], false);
}

TEST(Runner, CapsOutputWhileTheSinkSeesEverything) {
  TempDir dir;
  Seen seen;
  Value v = ran(dir.path(), "awk 'BEGIN { for (i = 0; i < 10000; i++) printf \"%d\", i % 10 }'", 30, seen.sink());
  EXPECT_EQ(seen.out, digits(0, 10000));
  EXPECT_EQ(v["stdout"], digits(0, 2500) + "\n[… 3000 characters cut …]\n" + digits(5500, 4500));
  EXPECT_EQ(v["truncated"], true);

  // Counted in characters: 2-byte characters after one 1-byte one, so reads
  // of 8192 bytes end inside characters.
  Seen wide;
  Value w = ran(dir.path(), "printf x; awk 'BEGIN { for (i = 0; i < 9999; i++) printf \"é\" }'", 30, wide.sink());
  std::string all = "x";
  for (int i = 0; i < 9999; ++i) all += "é";
  EXPECT_EQ(wide.out, all);
  EXPECT_EQ(wide.out.find("\xEF\xBF\xBD"), std::string::npos);
  std::string head = "x", tail;
  for (int i = 0; i < 2499; ++i) head += "é";
  for (int i = 0; i < 4500; ++i) tail += "é";
  EXPECT_EQ(w["stdout"], head + "\n[… 3000 characters cut …]\n" + tail);
}

// Output the program reads itself is kept from its start up to a byte bound,
// never cut inside a character, and marked cut when more came.
TEST(Runner, WholeCaptureKeepsTheStartUpToItsBound) {
  TempDir dir;
  auto wide = free_shell("printf x; awk 'BEGIN { for (i = 0; i < 9999; i++) printf \"é\" }'");
  auto kept = stream(wide, 30, nullptr, 20000);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->stdout_text.size(), 1 + 2 * 9999u);
  EXPECT_FALSE(kept->truncated);
  auto cut = stream(wide, 30, nullptr, 6);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->stdout_text, "xéé");
  EXPECT_TRUE(cut->truncated);
}

TEST(Runner, SplitCharacterArrivesWhole) {
  TempDir dir;
  Seen seen;
  Value v = ran(dir.path(), "printf 'a\\303'; sleep 0.3; printf '\\251b'", 30, seen.sink());
  EXPECT_EQ(seen.out, "aéb");
  for (const auto& c : seen.chunks) EXPECT_TRUE(platform::text::is_utf8(c)) << c;
  EXPECT_EQ(v["stdout"], "aéb");
  // Malformed bytes become one replacement character each maximal part.
  Value bad = ran(dir.path(), "printf 'a\\377b\\303'");
  EXPECT_EQ(bad["stdout"], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Runner, TimeLimitKillsTheWholeGroup) {
  TempDir dir;
  Value v = ran(dir.path(), "sleep 998 & echo $! > bg.pid; sleep 999", 1);
  EXPECT_EQ(v["timed_out"], true);
  EXPECT_TRUE(v["exit_code"].is_null());
  EXPECT_LT(v["duration_s"].get<double>(), 10.0);  // not 999 s
  pid_t bg = std::stoi(testing_support::read_file(dir / "bg.pid"));
  EXPECT_FALSE(running(bg));
}

TEST(Runner, BackgroundChildHoldingOutputDoesNotHoldTheRun) {
  TempDir dir;
  std::size_t before = threads_now();
  Value v = ran(dir.path(), "sleep 30 & echo $! > bg.pid; echo started", 30);
  EXPECT_EQ(v["exit_code"], 0);
  EXPECT_EQ(v["stdout"], "started\n");
  EXPECT_LT(v["duration_s"].get<double>(), 10.0);  // about one second of draining, not 30
  // The readers were stopped and joined, though the pipe is still open.
  EXPECT_EQ(threads_now(), before);
  pid_t bg = std::stoi(testing_support::read_file(dir / "bg.pid"));
  EXPECT_TRUE(running(bg));
  ::kill(bg, SIGKILL);
}

TEST(Runner, AFailingSinkEndsTheRunWithoutStrayThreadsOrProcesses) {
  TempDir dir;
  std::size_t before = threads_now();
  Command c = free_shell("echo $$ > pid; echo x; sleep 60");
  c.cwd = dir.path();
  auto throwing = [](std::string_view, std::string_view) { throw std::runtime_error("the caller went away"); };
  EXPECT_THROW(stream(c, 60, throwing), std::runtime_error);
  EXPECT_EQ(threads_now(), before);
  pid_t shell = std::stoi(testing_support::read_file(dir / "pid"));
  EXPECT_FALSE(running(shell));
}

// With SIGCHLD ignored the child is reaped by the system and the wait query
// fails: the time limit still ends the run.
TEST(Runner, AFailingWaitQueryStillMeetsTheTimeLimit) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGCHLD, SIG_IGN);
    ::alarm(10);  // a hang ends the child by SIGALRM
    Command c = free_shell("exit 0");
    auto r = stream(c, 1, nullptr);
    ::_exit(r && r->timed_out && !r->exited ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(Runner, EnvironmentAndFolder) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  auto r = run_line(dir.path(), dir / "sub", "pwd; echo $TERM $NO_COLOR $PAGER $GIT_PAGER $GIT_TERMINAL_PROMPT $CI $X",
                    30, FREE, nullptr, {{"CI", "1"}, {"X", "a"}, {"X", "b"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["stdout"], (dir / "sub").string() + "\ndumb 1 cat cat 0 1 b\n");
}

TEST(Runner, NoDescriptorOfTheProgramReachesTheCommand) {
  TempDir dir;
  int opened = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(opened, 0);
  int leaky = ::dup2(opened, 100);
  ::close(opened);
  ASSERT_EQ(leaky, 100);
  Value v = ran(dir.path(), "for f in /proc/self/fd/*; do echo ${f##*/}; done");
  ::close(leaky);
  std::string fds = v["stdout"];
  EXPECT_EQ(fds.find("\n" + std::to_string(leaky) + "\n"), std::string::npos) << fds;
}

TEST(Runner, SpawnFailure) {
  Command c;
  c.program = "/nonexistent/program";
  auto r = stream(c, 5, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), client_calls::failed("the command couldn't start: No such file or directory"));
}

TEST(RunWith, Arguments) {
  struct Case {
    const char* json;
    unsigned limit;
  } cases[] = {{R"({"timeout_s":0})", 1},   {R"({"timeout_s":601})", 600}, {R"({"timeout_s":-5})", 120},
               {R"({"timeout_s":2.5})", 120}, {R"({"timeout_s":"60"})", 120}, {R"({})", 120},
               {R"({"timeout_s":45})", 45}};
  for (const auto& c : cases) EXPECT_EQ(time_limit(Value::parse(c.json)), c.limit) << c.json;

  TempDir dir;
  write_file(dir / "file.txt", "x");
  auto fail = [&](Value args, const Launcher& l = FREE) {
    auto r = run_with(dir.path(), args, l, nullptr, {});
    return r ? client_calls::Outcome::of(*r) : r.error();
  };
  EXPECT_EQ(fail(Value{{"command", "   "}}), client_calls::failed("an empty command"));
  EXPECT_EQ(fail(Value{{"command", 5}}), client_calls::failed("an empty command"));
  EXPECT_EQ(fail(Value{{"command", "ls"}, {"cwd", "file.txt"}}), client_calls::failed("file.txt: not a folder"));
  EXPECT_EQ(fail(Value{{"command", "ls"}, {"cwd", "../x"}}),
            client_calls::refused("../x: outside the folder ('..' is not allowed)"));
  EXPECT_EQ(fail(Value{{"command", "ls"}}, Launcher{Launcher::Unavailable{std::string(NO_SANDBOX)}}),
            client_calls::refused("commands run only in the sandbox, which this computer doesn't have"));
  EXPECT_EQ(fail(Value{{"command", "docker ps"}}), client_calls::refused(docker::USAGE));
  EXPECT_EQ(fail(Value{{"command", "env docker ps"}}), client_calls::refused(docker::USAGE));
  EXPECT_EQ(fail(Value{{"command", "echo ok; sudo ls"}}).kind(), client_calls::Outcome::Kind::refused);

  auto ok = run_with(dir.path(), Value{{"command", "  cat file.txt  "}, {"cwd", "."}}, FREE, nullptr, {});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["stdout"], "x");
}

TEST(Policy, FixedRefusals) {
  const std::string sudo = "a command as another user (sudo) can't run here: ask the user to run it in a terminal";
  const std::string push =
      "git push doesn't run as a command: commit, then push with the git tool's push (the user approves it in the "
      "chat)";
  const std::string dock(docker::USAGE);
  struct Case {
    const char* line;
    std::string refusal;  // empty: may run
  } cases[] = {
      {"echo ok; sudo ls", sudo},
      {"/usr/bin/sudo ls", sudo},
      {"x=$(su root)", sudo},
      {"(doas id)", sudo},
      {"`su`", sudo},
      {"pseudo-tool run", ""},
      {"sudoku", ""},
      {"echo sudo", ""},
      {"git -C sub push origin", push},
      {"git log --grep=push", ""},
      {"git push", push},
      {"sh -c 'git push'", push},
      {"echo \"$(git push)\"", push},
      {"git pushy", ""},
      {"git push;ls", push},
      {"(git push)", push},
      {"git push&&ls", push},
      {"ls && docker run x", dock},
      {"podman ps", dock},
      {"cat docker-compose.yml", ""},
      {"echo docker", ""},
      // Wrappers that run the next word are transparent.
      {"env git push", push},
      {"command git push", push},
      {"nohup git push origin main", push},
      {"exec git push", push},
      {"time git push", push},
      {"nice git push", push},
      {"nice -n 10 git push", push},
      {"env -i HOME=/x GIT_DIR=.git git push", push},
      {"/usr/bin/env git push", push},
      {"GIT_SSH_COMMAND=ssh git push", push},
      {"time -p nice -n 5 nohup git push", push},
      {"ls; exec -a name git -C . push", push},
      {"/usr/bin/git push", push},
      {"env sudo ls", sudo},
      {"nohup sudo ls &", sudo},
      {"env -u HOME su root", sudo},
      {"command -p sudo ls", sudo},
      {"nice docker ps", dock},
      {"env DOCKER_HOST=x docker compose up -d", dock},
      // A line end separates commands as ";" does.
      {"echo ok\ngit push", push},
      {"echo ok\n  sudo ls", sudo},
      {"ls\r\ndocker ps", dock},
      // Not a wrapper running the tool.
      {"command -v docker", ""},
      {"command -v git && git status", ""},
      {"env foo sudo", ""},
      {"time make", ""},
      {"nice npm test", ""},
      {"env | grep PATH", ""},
  };
  for (const auto& c : cases) {
    auto r = policy(c.line);
    if (c.refusal.empty()) {
      EXPECT_FALSE(r.has_value()) << c.line;
    } else {
      ASSERT_TRUE(r.has_value()) << c.line;
      EXPECT_EQ(*r, client_calls::refused(c.refusal)) << c.line;
    }
  }
}

TEST(SandboxRefused, Texts) {
  for (const char* t : {"cp: x: Operation NOT permitted", "sandbox-exec: bad", "deny(1) file-write", "cat: .env: Permission denied",
                        "touch: /usr/x: Read-only file system", "first\nbwrap: Can't mount"})
    EXPECT_TRUE(sandbox_refused(t)) << t;
  for (const char* t : {"", "error: no such file", "say bwrap: in the middle"}) EXPECT_FALSE(sandbox_refused(t)) << t;
}

TEST(Launcher, FormsAndOpening) {
  Launcher s{Launcher::Sandboxed{"/usr/bin/bwrap", {"a"}, true}};
  auto o = Launcher::opening(s, {"b", "c"});
  EXPECT_EQ(o, (Launcher{Launcher::Sandboxed{"/usr/bin/bwrap", {"b", "c"}, true}}));
  EXPECT_TRUE(o.sandboxed());
  EXPECT_EQ(Launcher::opening(FREE, {"x"}), FREE);
  Launcher u{Launcher::Unavailable{"m"}};
  EXPECT_EQ(Launcher::opening(u, {"x"}), u);
  EXPECT_FALSE(u.sandboxed());
}

TEST(Launcher, PlatformNeedsTheSandboxProgram) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  TempDir empty;
  setenv("PATH", empty.path().c_str(), 1);
  Launcher none = Launcher::platform();
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(none, (Launcher{Launcher::Unavailable{std::string(NO_SANDBOX)}}));

  // A program that fails the probe run is no sandbox either.
  TempDir fake;
  write_file(fake / "bwrap", "#!/bin/sh\nexit 1\n");
  fs::permissions(fake / "bwrap", fs::perms::owner_all);
  setenv("PATH", fake.path().c_str(), 1);
  Launcher broken = Launcher::platform();
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(broken, (Launcher{Launcher::Unavailable{std::string(NO_SANDBOX)}}));
}

TEST(FreeShell, LoginShellWhereZshExists) {
  Command c = free_shell("echo hi");
  if (fs::exists("/bin/zsh")) {
    EXPECT_EQ(c.program, "/bin/zsh");
    EXPECT_EQ(c.args, (std::vector<std::string>{"-l", "-c", "echo hi"}));
  } else {
    EXPECT_EQ(c.program, "/bin/sh");
    EXPECT_EQ(c.args, (std::vector<std::string>{"-c", "echo hi"}));
  }
  EXPECT_FALSE(c.cwd.has_value());
  EXPECT_TRUE(c.env.empty());
}
