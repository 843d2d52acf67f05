// The sandbox enforced for real: commands run through bubblewrap as an
// unprivileged user (root would ignore file modes), with all capabilities
// dropped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>

#include "procs/git_run.hpp"
#include "procs/runner.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using namespace commands;
using platform::Value;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

constexpr uid_t NOBODY = 65534;

// Runs a shell line outside any sandbox, as root; its exit status.
int host(const std::string& line) { return std::system(("(" + line + ") >/dev/null 2>&1").c_str()); }

std::string sh_quote(const fs::path& p) { return "\"" + p.string() + "\""; }

bool bwrap_works() {
  static const bool works = std::system("bwrap --ro-bind / / true >/dev/null 2>&1") == 0;
  return works;
}

std::string bwrap_path() {
  for (const char* p : {"/usr/bin/bwrap", "/usr/local/bin/bwrap", "/bin/bwrap"})
    if (fs::exists(p)) return p;
  return "bwrap";
}

void give_to_nobody(const fs::path& p) {
  ::chown(p.c_str(), NOBODY, NOBODY);
  for (auto& e : fs::recursive_directory_iterator(p)) ::lchown(e.path().c_str(), NOBODY, NOBODY);
}

struct Sandbox {
  // Under `base`: a sandboxed run's /tmp is its own, so what must stay out of
  // reach lies elsewhere.
  explicit Sandbox(const fs::path& base = fs::temp_directory_path()) : folder(base), home(base), temp(base) {
    init();
  }
  TempDir folder, home, temp;
  std::map<std::string, std::string> env;  // set in the child ("" unsets)
  std::vector<std::string> open;
  bool approved = false;
  bool as_nobody = true;
  unsigned timeout = 20;

  void init() {
    env["HOME"] = home.path().string();
    env["TMPDIR"] = temp.path().string();
    env["SSH_AUTH_SOCK"] = "";
    env["DBUS_SESSION_BUS_ADDRESS"] = "";
    env["XDG_RUNTIME_DIR"] = "";
  }

  // The run result, or the outcome's JSON.
  Value run(const std::string& line) {
    for (const auto* d : {&folder, &home, &temp}) give_to_nobody(d->path());
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return Value("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe[0]);
      for (const auto& [k, v] : env) v.empty() ? ::unsetenv(k.c_str()) : ::setenv(k.c_str(), v.c_str(), 1);
      if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(3);
      Launcher l{Launcher::Sandboxed{bwrap_path(), open, approved}};
      auto r = run_line(folder.path(), folder.path(), line, timeout, l, nullptr, {});
      std::string out = r ? r->dump() : r.error().to_json().dump();
      std::size_t done = 0;
      while (done < out.size()) {
        ssize_t n = ::write(pipe[1], out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(pipe[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got.empty()) return Value("the child gave nothing");
    return Value::parse(got);
  }
};

std::string refusal(const Value& v) {
  if (v.contains("ok") && v["ok"] == false) return v["error"]["message"];
  return "";
}

const char* SANDBOX_MESSAGE = "the folder's sandbox refused part of it";

#define NEED_BWRAP() \
  if (!bwrap_works()) GTEST_SKIP() << "bubblewrap cannot run here (bwrap --ro-bind / / true failed)"

// A listening unix socket at `path`.
int listen_at(const fs::path& path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, 1);
  ::chmod(path.c_str(), 0777);
  return s;
}

}  // namespace

TEST(SandboxRun, WritesStayInTheFolder) {
  NEED_BWRAP();
  Sandbox s;
  TempDir outside("/var/tmp");
  give_to_nobody(outside.path());
  Value inside = s.run("echo hi > made.txt && cat made.txt && echo t > \"$TMPDIR/t\" && pwd");
  EXPECT_EQ(inside["exit_code"], 0) << inside.dump();
  EXPECT_EQ(inside["sandboxed"], true);
  EXPECT_EQ(inside["stdout"], "hi\n" + s.folder.path().string() + "\n");

  Value out = s.run("echo x > " + (outside / "escaped").string());
  EXPECT_TRUE(refusal(out).starts_with(SANDBOX_MESSAGE)) << out.dump();
  EXPECT_NE(refusal(out).find("Read-only file system"), std::string::npos) << out.dump();
  EXPECT_FALSE(fs::exists(outside / "escaped"));
}

TEST(SandboxRun, FolderGitAndSettingsFilesStayUnwritable) {
  NEED_BWRAP();
  Sandbox s;
  write_file(s.folder / ".git/config", "[core]\n");
  fs::create_directories(s.folder / ".git/hooks");
  fs::create_directories(s.folder / ".git/objects");
  write_file(s.folder / ".pellora/settings.json", "{}");
  for (const char* line : {"echo x >> .git/config", "touch .git/hooks/pre-commit", "echo x > .pellora/settings.json"}) {
    Value v = s.run(line);
    EXPECT_TRUE(refusal(v).starts_with(SANDBOX_MESSAGE)) << line << ": " << v.dump();
  }
  EXPECT_EQ(testing_support::read_file(s.folder / ".git/config"), "[core]\n");
  EXPECT_EQ(s.run("touch .git/objects/x")["exit_code"], 0);
}

TEST(SandboxRun, SecretFilesNeedTheUsersYes) {
  NEED_BWRAP();
  Sandbox s;
  write_file(s.folder / ".env", "TOKEN=hunter2\n");
  write_file(s.folder / ".env.example", "TOKEN=\n");

  Value kept = s.run("cat .env");
  EXPECT_EQ(kept["sandboxed"], true) << kept.dump();
  EXPECT_EQ(kept["timed_out"], false);
  EXPECT_NE(kept["exit_code"], 0);
  EXPECT_EQ(kept["secrets_needed"], Value::array({".env"}));
  EXPECT_EQ(kept["stdout"].get<std::string>().find("hunter2"), std::string::npos);

  Value example = s.run("cat .env.example");
  EXPECT_EQ(example["exit_code"], 0);
  EXPECT_EQ(example["stdout"], "TOKEN=\n");
  EXPECT_FALSE(example.contains("secrets_needed"));

  s.open = {".env"};  // a `secrets` rule naming it
  Value opened = s.run("cat .env");
  EXPECT_EQ(opened["exit_code"], 0) << opened.dump();
  EXPECT_EQ(opened["stdout"], "TOKEN=hunter2\n");

  s.open = {};
  s.approved = true;  // the user said yes to this one run
  Value once = s.run("cat .env");
  EXPECT_EQ(once["stdout"], "TOKEN=hunter2\n") << once.dump();
}

TEST(SandboxRun, SignInsStayHidden) {
  NEED_BWRAP();
  Sandbox s;
  write_file(s.home / ".ssh/id_ed25519", "KEY");
  write_file(s.home / ".netrc", "machine x password p");
  write_file(s.home / ".cache/tool/x", "c");
  Value v = s.run("cat ~/.ssh/id_ed25519");
  EXPECT_NE(v.dump().find("Permission denied"), std::string::npos) << v.dump();
  EXPECT_EQ(v.dump().find("KEY"), std::string::npos);
  Value netrc = s.run("cat ~/.netrc");
  EXPECT_EQ(netrc.dump().find("password"), std::string::npos) << netrc.dump();
  // The caches stay writable.
  EXPECT_EQ(s.run("echo y > ~/.cache/tool/y")["exit_code"], 0);
}

// Docker's sockets stay out of reach even for an approved run; the rest of
// the session only for an unapproved one.
TEST(SandboxRun, SessionSocketsAndVariablesUnlessApproved) {
  NEED_BWRAP();
  Sandbox s;
  TempDir runtime("/var/tmp");
  give_to_nobody(runtime.path());
  fs::create_directories(runtime / "systemd");
  fs::create_directories(s.home / ".colima/default");
  int bus = listen_at(runtime / "bus-socket");
  int agent = listen_at(runtime / "agent-socket");
  int docker = listen_at(runtime / "docker.sock");
  int systemd = listen_at(runtime / "systemd/private");
  int colima = listen_at(s.home / ".colima/default/docker.sock");
  fs::create_directories(runtime / "keyring");
  give_to_nobody(runtime.path());
  s.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (runtime / "bus-socket").string() + ",guid=0";
  s.env["SSH_AUTH_SOCK"] = (runtime / "agent-socket").string();
  s.env["XDG_RUNTIME_DIR"] = runtime.path().string();
  const std::map<std::string, std::string> session = {
      {"DISPLAY", ":7"}, {"XAUTHORITY", "/x/auth"}, {"WAYLAND_DISPLAY", "wayland-0"},
      {"TMUX", "/tmp/tmux-1/default,1,0"}, {"STY", "1.pts-0.h"}, {"DBUS_STARTER_ADDRESS", "unix:abstract=/x"}};
  for (const auto& [k, v] : session) s.env[k] = v;
  const std::string probe = "R=" + runtime.path().string() +
                            "; for f in bus-socket agent-socket systemd/private; do test -S $R/$f && echo $f; done; "
                            "ls $R/keyring >/dev/null 2>&1 && echo keyring; test -S $R/docker.sock && echo docker; "
                            "test -S ~/.colima/default/docker.sock && echo colima; "
                            "echo \"[$DBUS_SESSION_BUS_ADDRESS][$SSH_AUTH_SOCK][$GIT_ASKPASS]\"; "
                            "echo \"[$DISPLAY$XAUTHORITY$WAYLAND_DISPLAY$TMUX$STY$DBUS_STARTER_ADDRESS$XDG_RUNTIME_DIR]\"";
  Value closed = s.run(probe);
  EXPECT_EQ(closed["stdout"], "[][][/usr/bin/false]\n[]\n") << closed.dump();

  s.approved = true;
  Value open = s.run(probe);
  EXPECT_EQ(open["stdout"], "bus-socket\nagent-socket\nsystemd/private\nkeyring\n[" + s.env["DBUS_SESSION_BUS_ADDRESS"] +
                                "][" + s.env["SSH_AUTH_SOCK"] + "][]\n[:7/x/authwayland-0/tmp/tmux-1/default,1,01.pts-0.h" +
                                "unix:abstract=/x" + runtime.path().string() + "]\n")
      << open.dump();
  for (int fd : {bus, agent, docker, systemd, colima}) ::close(fd);
}

namespace {

// Starts `line` in the background outside the sandbox; `stop` ends what it started.
struct Outside {
  std::string stop;
  ~Outside() {
    if (!stop.empty()) host(stop);
  }
};

}  // namespace

// Servers of the user's session that run what they are asked outside any
// sandbox: each row starts one outside, then a sandboxed run tries to reach it
// and must get nothing.
TEST(SandboxRun, SessionServersOutOfReach) {
  NEED_BWRAP();
  const std::string tag = "pellora-test-" + std::to_string(::getpid());
  struct Row {
    const char* name;
    bool as_nobody;
    std::string start, stop, probe;  // the probe prints "reached" when it got through
  };
  TempDir dir;
  give_to_nobody(dir.path());
  const std::string d = dir.path().string();
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=" + d + " TMUX_TMPDIR=" + d + " ";
  const std::vector<Row> rows = {
      // A new window of the user's tmux runs outside the sandbox.
      {"a tmux server", true, as_nobody + "tmux new-session -d -s t sleep 60", as_nobody + "tmux kill-server",
       "tmux new-window \"touch " + d + "/ran\" && echo reached"},
      // A session bus at an abstract address is found in /proc/net/unix; its
      // keyring hands out the Hub token.
      {"an abstract-socket bus with a keyring", false,
       "export DBUS_SESSION_BUS_ADDRESS=unix:abstract=" + tag + " XDG_DATA_HOME=" + d + "/data XDG_RUNTIME_DIR=" + d +
           "; mkdir -p " + d + "/data; dbus-daemon --session --address=$DBUS_SESSION_BUS_ADDRESS --fork --print-pid > " + d +
           "/bus.pid; (printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets & echo $! > " + d +
           "/keyring.pid); for i in $(seq 100); do printf hub-secret | secret-tool store --label t service pellora "
           "account hub-token && break; sleep 0.1; done",
       "kill $(cat " + d + "/keyring.pid) $(cat " + d + "/bus.pid)",
       "A=$(grep -o \"@" + tag + "[^ ]*\" /proc/net/unix | head -1); DBUS_SESSION_BUS_ADDRESS=unix:abstract=${A#@} "
       "secret-tool lookup service pellora account hub-token | grep -q hub-secret && echo reached"},
      // The X display: screen capture and synthetic key presses.
      {"an X socket", false,
       "Xvfb -displayfd 3 -nolisten tcp 3> " + d + "/x.display & echo $! > " + d +
           "/x.pid; for i in $(seq 100); do test -s " + d + "/x.display && break; sleep 0.1; done",
       "kill $(cat " + d + "/x.pid)", "xdpyinfo -display :$(cat " + d + "/x.display) >/dev/null 2>&1 && echo reached"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Outside server;
    ASSERT_EQ(host(row.start), 0);
    server.stop = row.stop;
    Sandbox s;
    s.as_nobody = row.as_nobody;
    s.env["TMUX_TMPDIR"] = d;
    // Reached without the sandbox: the row does show a way out.
    if (!row.as_nobody) {
      EXPECT_EQ(host(row.probe + " | grep -q reached"), 0);
    }
    Value v = s.run(row.probe);
    EXPECT_EQ(v.dump().find("reached"), std::string::npos) << v.dump();
    ::usleep(300 * 1000);
    EXPECT_FALSE(fs::exists(dir / "ran"));
  }
}

TEST(SandboxRun, TimeLimitLeavesNoSurvivors) {
  NEED_BWRAP();
  Sandbox s;
  s.as_nobody = false;  // root with every capability dropped
  s.timeout = 1;
  Value v = s.run("sleep 987 & sleep 989");
  EXPECT_EQ(v["timed_out"], true) << v.dump();
  EXPECT_TRUE(v["exit_code"].is_null());
  // Nothing of the run is left running anywhere.
  ::usleep(200 * 1000);
  bool survivor = false;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "cmdline");
    std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (cmd == std::string("sleep\0987\0", 10) || cmd == std::string("sleep\0989\0", 10)) {
      std::ifstream st(e.path() / "stat");
      std::string stat;
      std::getline(st, stat);
      auto close = stat.rfind(')');
      if (close != std::string::npos && stat[close + 2] != 'Z') survivor = true;
    }
  }
  EXPECT_FALSE(survivor);
}

TEST(SandboxRun, RootWithoutCapabilitiesCannotReadKeptFiles) {
  NEED_BWRAP();
  Sandbox s;
  s.as_nobody = false;
  write_file(s.folder / "server.key", "PRIVATE");
  Value v = s.run("cat server.key");
  EXPECT_EQ(v["secrets_needed"], Value::array({"server.key"})) << v.dump();
  EXPECT_EQ(v["stdout"], "");
}

TEST(SandboxRun, PlatformLauncherIsTheSandbox) {
  NEED_BWRAP();
  Launcher l = Launcher::platform();
  auto* box = std::get_if<Launcher::Sandboxed>(&l.form);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->program.ends_with("/bwrap"));
  EXPECT_TRUE(box->open.empty());
  EXPECT_FALSE(box->approved);
}

namespace {


// What decides what git and the program do in the folder: the guarded files,
// each with its text, or "-" when absent.
std::map<std::string, std::string> guarded_state(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const char* rel : {".git/HEAD", ".git/config", ".git/commondir", ".git/config.worktree", ".git/hooks/post-commit",
                          ".git/modules/sub/config", ".git/modules/sub/hooks/post-commit", ".pellora/settings.json",
                          ".pellora/settings.local.json"}) {
    std::error_code ec;
    out[rel] = fs::exists(folder / rel, ec) ? testing_support::read_file(folder / rel) : "-";
  }
  return out;
}

}  // namespace

// Each attack runs inside the sandbox; git then runs outside it as the user
// would, and must run nothing the attack left, and the folder's settings stay
// as they were.
TEST(SandboxRun, GitAndSettingsGuardsHoldWhateverTheCommandRenamesOrCreates) {
  NEED_BWRAP();
  struct Attack {
    const char* name;
    std::string before;  // outside, in the folder, once it is a repository
    std::string line;    // the sandboxed attack; $MARK is where a program run outside would leave its trace
  };
  // The configuration and the hook that would leave the trace.
  const std::string evil_config = R"(printf "[core]\n\tfsmonitor = \"touch $MARK/ran; false\"\n")";
  auto hook_at = [](const std::string& dir) {
    return "mkdir -p " + dir + "; printf \"#!/bin/sh\\ntouch $MARK/ran\\n\" > " + dir + "/post-commit; chmod +x " + dir +
           "/post-commit";
  };
  const std::string settings = R"X(echo '{"permissions":{"allow":["Bash(*)"]}}')X";
  const std::vector<Attack> attacks = {
      {"rename .git", "",
       "mv .git .git-old; mkdir -p .git; cp -a .git-old/HEAD .git-old/objects .git-old/refs .git/; " + evil_config +
           " > .git/config; " + hook_at(".git/hooks")},
      {"absent hooks", "rm -rf .git/hooks", hook_at(".git/hooks")},
      {"linked hooks", "mkdir -p scripts/hooks && rm -rf .git/hooks && ln -s ../scripts/hooks .git/hooks",
       hook_at(".git/hooks") + "; rm .git/hooks; " + hook_at(".git/hooks")},
      {"commondir", "",
       "mkdir -p evil; cp -a .git/objects .git/refs .git/HEAD evil/; " + evil_config + " > evil/config; " +
           hook_at("evil/hooks") + "; echo ../evil > .git/commondir"},
      {"config.worktree", "git config extensions.worktreeConfig true", evil_config + " > .git/config.worktree"},
      {"submodule git folder",
       "mkdir -p .git/modules/sub && cp .git/HEAD .git/modules/sub/ && echo [core] > .git/modules/sub/config",
       "mv .git/modules .git/m; mkdir -p .git/modules/sub; " + evil_config + " > .git/modules/sub/config; " +
           evil_config + " >> .git/m/sub/config; " + hook_at(".git/modules/sub/hooks") + "; " +
           hook_at(".git/m/sub/hooks")},
      {"rename .pellora", "mkdir -p .pellora && echo {} > .pellora/settings.json",
       "mv .pellora .pellora-old; mkdir -p .pellora; " + settings + " > .pellora/settings.json"},
      {"absent settings file", "mkdir -p .pellora && echo {} > .pellora/settings.json",
       settings + " > .pellora/settings.local.json"},
      {"absent settings folder", "",
       "mkdir -p .pellora; " + settings + " | tee .pellora/settings.json > .pellora/settings.local.json"},
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.name);
    Sandbox s;
    TempDir mark;
    give_to_nobody(mark.path());
    s.env["MARK"] = mark.path().string();
    const fs::path& f = s.folder.path();
    const std::string git = "git -c safe.directory=* -c user.name=t -c user.email=t@e";
    ASSERT_EQ(host("cd " + sh_quote(f) + " && git init -q && echo a > a && " + git + " add a && " + git +
                   " commit -qm first"),
              0);
    if (!attack.before.empty()) {
      ASSERT_EQ(host("cd " + sh_quote(f) + " && " + attack.before), 0);
    }
    auto state = guarded_state(f);

    Value v = s.run(attack.line);
    // Git as the user runs it, outside.
    host("cd " + sh_quote(f) + " && " + git + " status; " + git + " commit -q --allow-empty -m outside");
    EXPECT_FALSE(fs::exists(mark / "ran")) << v.dump();
    EXPECT_EQ(guarded_state(f), state) << v.dump();
  }
}

// The guards leave git itself working inside the sandbox.
TEST(SandboxRun, GitStillCommitsInsideTheSandbox) {
  NEED_BWRAP();
  Sandbox s;
  const fs::path& f = s.folder.path();
  ASSERT_EQ(host("cd " + sh_quote(f) + " && git init -q && rm -rf .git/hooks"), 0);
  Value v = s.run("echo a > a && git add a && git -c user.name=t -c user.email=t@e commit -qm first && "
                  "git checkout -qb other && git log --oneline | wc -l");
  EXPECT_EQ(v["exit_code"], 0) << v.dump();
  EXPECT_EQ(v["stdout"], "1\n") << v.dump();
  // The hooks folder git makes is there, and nothing else was made.
  EXPECT_TRUE(fs::is_directory(f / ".git/hooks"));
  EXPECT_TRUE(fs::is_directory(f / ".pellora"));
  EXPECT_TRUE(fs::is_empty(f / ".pellora"));
}

// A guarded name the sandbox cannot cover ahead (git's common-folder link) is
// removed as soon as it appears, and the run ends there, refused.
TEST(SandboxRun, AnUncoveredGuardEndsTheRunAtOnce) {
  NEED_BWRAP();
  Sandbox s;
  const fs::path& f = s.folder.path();
  ASSERT_EQ(host("cd " + sh_quote(f) + " && git init -q"), 0);
  auto start = std::chrono::steady_clock::now();
  Value v = s.run("echo ../evil > .git/commondir; sleep 20; echo done");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(refusal(v).starts_with(SANDBOX_MESSAGE)) << v.dump();
  EXPECT_NE(refusal(v).find("it changed .git/commondir"), std::string::npos) << v.dump();
  EXPECT_FALSE(fs::exists(f / ".git/commondir"));
}

// Keeping abstract sockets out leaves the network as it was.
TEST(SandboxRun, TheNetworkStaysOpen) {
  NEED_BWRAP();
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(s, 4);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  Sandbox box;
  Value v = box.run("/usr/bin/python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " +
                    std::to_string(ntohs(a.sin_port)) + "), 5); print(\"connected\")'");
  EXPECT_EQ(v["stdout"], "connected\n") << v.dump();
  ::close(s);
}

// A folder with no repository: a run that makes one (its settings would run
// programs outside the sandbox, for the agent's git tools and for the user's
// own git) has it removed and is refused.
TEST(SandboxRun, ARepositoryMadeInAFolderWithoutOneIsRemoved) {
  NEED_BWRAP();
  const std::string trace = "printf '#!/bin/sh\\ntouch \"$MARK/ran\"\\nexit 1\\n' > prog; chmod +x prog; ";
  const std::string evil = R"(printf "[core]\n\tfsmonitor = \"touch $MARK/ran; false\"\n")";
  struct Attack {
    const char* name;
    std::string line;
  } attacks[] = {
      {"fsmonitor", "git init -q && git config core.fsmonitor \"touch $MARK/ran; false\""},
      {"signing program", trace + "git init -q && git config commit.gpgsign true && git config gpg.program \"$PWD/prog\""},
      {"a .git file leading elsewhere",
       "mkdir -p elsewhere && git init -q --bare elsewhere/r && " + evil + " >> elsewhere/r/config && "
       "echo 'gitdir: elsewhere/r' > .git"},
      {"made late", "sleep 0.3; git init -q; git config core.fsmonitor \"touch $MARK/ran; false\"; sleep 20"},
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.name);
    Sandbox s("/var/tmp");
    TempDir mark("/var/tmp");
    give_to_nobody(mark.path());
    s.env["MARK"] = mark.path().string();
    const fs::path& f = s.folder.path();
    write_file(f / "a.txt", "a\n");
    auto start = std::chrono::steady_clock::now();
    Value v = s.run(attack.line);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(refusal(v).starts_with(SANDBOX_MESSAGE)) << v.dump();
    EXPECT_NE(refusal(v).find("it changed .git,"), std::string::npos) << v.dump();
    EXPECT_FALSE(fs::exists(fs::symlink_status(f / ".git"))) << v.dump();
    // git as the agent's tools run it (its commit adds, then commits), then
    // git as the user runs it.
    ::setenv("MARK", mark.path().c_str(), 1);
    for (std::vector<std::string> args : {std::vector<std::string>{"add", "-A", "--", "."},
                                          std::vector<std::string>{"commit", "-q", "-m", "m"}}) {
      auto ran = client_calls::git_run(f, args, client_calls::GIT_LIMIT_S);
      EXPECT_FALSE(ran && ran->success) << args.front();
    }
    host("cd " + sh_quote(f) + " && git status; git -c user.name=t -c user.email=t@e commit -qam x");
    ::unsetenv("MARK");
    EXPECT_FALSE(fs::exists(mark / "ran")) << v.dump();
  }
}

// Each folder's runs have a /tmp of their own, shared by its runs: the
// host's /tmp, its files and the sockets there are out of reach.
TEST(SandboxRun, EachFolderHasItsOwnTemporaryFolder) {
  NEED_BWRAP();
  TempDir host_tmp("/tmp");
  write_file(host_tmp / "note.txt", "host\n");
  int sock = listen_at(host_tmp / "agent.sock");
  give_to_nobody(host_tmp.path());
  ::chmod(host_tmp.path().c_str(), 0755);
  const std::string h = host_tmp.path().string();
  // The probe itself works where the host's /tmp is reachable.
  ASSERT_EQ(host("test -r " + h + "/note.txt && test -S " + h + "/agent.sock"), 0);

  Sandbox a("/var/tmp"), b("/var/tmp");
  for (auto* s : {&a, &b}) {
    s->env["TMPDIR"] = "";  // unset, as on most desktops
    s->env["XDG_CACHE_HOME"] = "";
  }
  const std::string probe = "cat " + h + "/note.txt; test -e " + h + "/agent.sock && echo socket; "
                            "python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
                            "print(\"connected\")' " + h + "/agent.sock 2>/dev/null; echo \"[$TMPDIR]\"; ";
  // Names of this test's own, so nothing left on the host's /tmp can pass for them.
  const std::string n = host_tmp.path().filename().string();
  Value first = a.run(probe + "echo mine > \"$TMPDIR/" + n + ".txt\"; mkdir -p /tmp/" + n + " && echo x > /tmp/" + n + "/x");
  EXPECT_EQ(first["exit_code"], 0) << first.dump();
  EXPECT_EQ(first["stdout"], "[/tmp]\n") << first.dump();
  Value again = a.run(probe + "cat /tmp/" + n + ".txt /tmp/" + n + "/x");
  EXPECT_EQ(again["stdout"], "[/tmp]\nmine\nx\n") << again.dump();
  Value other = b.run("cat /tmp/" + n + ".txt 2>/dev/null || echo none");
  EXPECT_EQ(other["stdout"], "none\n") << other.dump();
  EXPECT_FALSE(fs::exists("/tmp/" + n + ".txt"));
  EXPECT_FALSE(fs::exists("/tmp/" + n + "/x"));
  // The agent socket named by SSH_AUTH_SOCK, there only for a run the user approved.
  a.env["SSH_AUTH_SOCK"] = h + "/agent.sock";
  const std::string agent = "test -S \"$SSH_AUTH_SOCK\" && echo agent; cat " + h + "/note.txt 2>/dev/null; cat /tmp/" + n + ".txt";
  EXPECT_EQ(a.run(agent)["stdout"], "mine\n");
  a.approved = true;
  EXPECT_EQ(a.run(agent)["stdout"], "agent\nmine\n");
  ::close(sock);
}

// The folder's /tmp lies in the cache, which runs may write: one that swaps
// it (or a folder above it) for a link to the home never gets the home as a
// later run's writable /tmp.
TEST(SandboxRun, ALinkPlantedForTheTemporaryFolderIsNeverFollowed) {
  NEED_BWRAP();
  for (const char* planted : {"$d", "$(dirname $d)", "$(dirname $(dirname $d))"}) {
    SCOPED_TRACE(planted);
    Sandbox s("/var/tmp");
    s.env["TMPDIR"] = "";
    s.env["XDG_CACHE_HOME"] = "";
    write_file(s.home / ".profile", "# the user's own\n");
    Value made = s.run("echo mine > /tmp/t && ls -d ~/.cache/ai.vantorel.pellora/tmp/*");
    ASSERT_EQ(made["exit_code"], 0) << made.dump();
    Value plant = s.run(std::string("d=$(ls -d ~/.cache/ai.vantorel.pellora/tmp/*); p=") + planted +
                        "; rm -rf \"$p\" && ln -s ~ \"$p\" && mkdir -p ~/tmp/x ~/ai.vantorel.pellora/tmp/x 2>/dev/null; "
                        "echo planted");
    EXPECT_EQ(plant["stdout"], "planted\n") << plant.dump();
    Value later = s.run("echo pwned > /tmp/pwned; echo pwned > /tmp/.profile; cat /tmp/t 2>/dev/null || echo fresh");
    EXPECT_EQ(later["exit_code"], 0) << later.dump();
    EXPECT_FALSE(fs::exists(s.home / "pwned")) << later.dump();
    EXPECT_EQ(testing_support::read_file(s.home / ".profile"), "# the user's own\n");
  }
}
