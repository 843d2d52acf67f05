// The agent's calls end to end: pellora-call runs client_call (several calls in
// one process, so the consent memory carries over) on a real folder, with the
// real sandbox and the folder's real settings files.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "support/support.hpp"

using testing_support::calls;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
using V = platform::Value;

namespace {

// Runs the agent's calls against a throwaway home and project folder, and checks the answers and
// what is left on disk. Chat opens the folder once for its id; call, mode and free merely build
// request lines, and answers sends a batch of them to one process and returns one line per
// request. Within a batch order matters, because a consent answers a card raised earlier in it.
// What must outlast a batch, such as saved rules and change journals, is read back from disk by
// the next one. The later tests use the same path for the sandbox, file tools, undo, background
// commands and git.
struct Chat {
  TempDir t;
  // Both are built from t, so t must stay declared above them: members are initialised in
  // declaration order.
  fs::path home = t / "home", folder = t / "home/proj";
  std::string id;

  std::map<std::string, std::string> vars() const {
    auto env = testing_support::home_env(t.path());
    // The sandbox lets commands write the temporary folder: keep it apart
    // from the rest of this test's folders.
    env["TMPDIR"] = (t / "tmp").string();
    return env;
  }
  // Opening the folder takes a process run of its own, after the folder exists, because call and
  // mode need the id it returns. The check is an EXPECT since a constructor can't use the ASSERT
  // macros, which return from the function.
  Chat() {
    fs::create_directories(folder);
    fs::create_directories(t / "tmp");
    auto r = testing_support::call("workspaces_open", {{"path", folder.string()}}, vars()).last();
    EXPECT_TRUE(r.contains("answer")) << r.dump();
    id = r["answer"]["id"];
  }
  // Without a consent the key is left out altogether, which makes it the agent's plain call. A
  // consent is either "once" or the text of a rule to save, such as "cmd.run: echo *".
  V call(const std::string& kind, const V& args, std::optional<std::string> consent = std::nullopt,
         const std::string& session = "s1") const {
    V a = {{"workspaceId", id}, {"sessionId", session}, {"kind", kind}, {"args", args},
           {"onOutput", "__CHANNEL__:7"}};
    if (consent) a["consent"] = *consent;
    return {{"cmd", "client_call"}, {"args", a}};
  }
  V mode(const std::string& m) const { return {{"cmd", "permissions_set_mode"}, {"args", {{"id", id}, {"mode", m}}}}; }
  // Fully free belongs to a session, while mode above is set for the whole folder, so one batch
  // can hold a free chat and a sandboxed one.
  V free(bool on, const std::string& session = "s1") const {
    return {{"cmd", "permissions_set_free"}, {"args", {{"sessionId", session}, {"on", on}}}};
  }
  // The answer (or error) line of each call, in order.
  std::vector<V> answers(const std::vector<V>& lines) const {
    // Streamed output lines are dropped, so the answer at index i belongs to request i. The tests
    // rely on this for their indexes.
    std::vector<V> out;
    for (auto& l : calls(lines, vars()).lines)
      if (!l.contains("channel")) out.push_back(l);
    return out;
  }
  V local_settings() const { return V::parse(read_file(folder / ".pellora/settings.local.json")); }
};

V run_value(const V& line) { return line.at("answer").at("value"); }

// An SSH agent listening on `sock`, stopped at the end of the scope.
struct Agent {
  // Stays -1 when the agent could not be started or printed no pid.
  pid_t pid = -1;
  explicit Agent(const std::string& sock) {
    // With -s the agent prints shell assignments and goes on in the background, so the pipe ends
    // while the agent lives.
    FILE* p = ::popen(("ssh-agent -s -a " + sock).c_str(), "r");
    if (!p) return;
    char buf[512] = {};
    std::string out(buf, std::fread(buf, 1, sizeof buf - 1, p));
    ::pclose(p);
    auto at = out.find("SSH_AGENT_PID=");
    // The marker is 14 characters long, and atoi stops at the first non-digit:
    // "SSH_AGENT_PID=4321; export" gives 4321.
    if (at != std::string::npos) pid = std::atoi(out.c_str() + at + 14);
  }
  ~Agent() {
    // The guard matters: kill with 0 signals the caller's own process group, and with -1
    // everything it may signal.
    if (pid > 0) ::kill(pid, SIGTERM);
  }
};

}  // namespace

TEST(ClientCall, AskModeCardOnceNoCardAndAlwaysRule) {
  Chat c;
  V run = {{"command", "echo hello"}};
  // The first call raises a card and "once" uses it up, so the second "once" has nothing to
  // answer. The fourth call raises a new card, which the rule then answers, and the last call
  // needs no consent.
  auto a = c.answers({c.call("cmd.run", run), c.call("cmd.run", run, "once"), c.call("cmd.run", run, "once"),
                      c.call("cmd.run", run), c.call("cmd.run", run, "cmd.run: echo *"), c.call("cmd.run", run)});
  // A fatal check, as in the other tests: with too few answers the indexes below would read past
  // the end.
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0].dump(),
            R"({"answer":{"error":{"kind":"ask","message":"cmd.run echo hello: waiting for the user's yes",)"
            R"("rule":"cmd.run: echo hello*","sandboxed":true,"subject":"echo hello"},"ok":false}})");
  EXPECT_EQ(run_value(a[1])["approval"], "user");
  EXPECT_EQ(run_value(a[1])["stdout"], "hello\n");
  EXPECT_EQ(a[2].dump(), R"({"error":"no card asked about this call: a consent answers the card the app showed for it"})");
  EXPECT_EQ(a[3]["answer"]["error"]["kind"], "ask");
  // The card offered "cmd.run: echo hello*", yet the wider "echo *" is accepted, because it covers
  // this call too.
  EXPECT_EQ(run_value(a[4])["approval"], "rule");
  EXPECT_EQ(run_value(a[5])["approval"], "rule") << "the saved rule allows the call by itself";
  // A single entry: the earlier "once" saved nothing.
  EXPECT_EQ(c.local_settings()["permissions"]["allow"].dump(), R"(["cmd.run: echo *"])");
  // The settings file is sealed: the folder settings read it back as it was written.
  auto got = c.answers({{{"cmd", "permissions_get"}, {"args", {{"id", c.id}, {"sessionId", "s1"}}}}});
  EXPECT_EQ(got[0]["answer"]["rules"].dump(), R"(["cmd.run: echo *"])");
}

TEST(ClientCall, ConsentErrors) {
  Chat c;
  V run = {{"command", "echo hi"}};
  V commit = {{"message", "m"}};
  // A plain call comes before each refused consent for "echo hi", so there is a card to answer and
  // the error is about the rule itself. The same goes for the blank command.
  auto a = c.answers({c.call("cmd.run", run), c.call("cmd.run", run, "fs.write: *"), c.call("cmd.run", run),
                      c.call("cmd.run", run, "no colon here"), c.call("cmd.run", {{"command", "  "}}),
                      c.call("cmd.run", {{"command", "  "}}, "cmd.run: *"), c.call("git.commit", commit)});
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[1]["error"], "the rule `fs.write: *` doesn't allow this call");
  EXPECT_EQ(a[3]["error"], "a rule is `kind: pattern`, like `cmd.run: pnpm test*`");
  // A blank command offers no rule: one "always" would otherwise allow every command.
  EXPECT_EQ(a[4]["answer"]["error"]["rule"], "");
  EXPECT_EQ(a[5]["error"], "this call is asked about each time: it can't be allowed for good");
  // Passes if the file was never made or if its allow list is empty: either way no refused rule
  // was saved.
  EXPECT_FALSE(fs::exists(c.folder / ".pellora/settings.local.json") &&
               c.local_settings()["permissions"]["allow"].size() > 0);
  EXPECT_EQ(a[6]["answer"]["error"]["message"], "git.commit: waiting for the user's yes");
}

TEST(ClientCall, WorkspaceModeRunsSandboxedAndSecretsNeedTheUsersYes) {
  Chat c;
  write_file(c.folder / ".env", "TOKEN=abc\n");
  write_file(c.folder / ".env.example", "TOKEN=\n");
  // The command does not name the file, so it runs; the sandbox keeps .env out.
  V sneaky = {{"command", "cat .en[v]"}};
  // The shell expands .en[v] to .env only when it runs, so the gate sees no secret name in the
  // text. The same command is sent three times: to raise the card, to answer it with a rule, and
  // to show that the rule is kept.
  auto a = c.answers({c.mode("workspace"), c.call("cmd.run", {{"command", "echo in the box"}}),
                      c.call("cmd.run", sneaky), c.call("cmd.run", sneaky, "secrets: .env"), c.call("cmd.run", sneaky),
                      c.call("cmd.run", {{"command", "cat .env.example"}}), c.call("cmd.run", {{"command", "cat .env"}})});
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(run_value(a[1])["approval"], "mode");
  EXPECT_EQ(run_value(a[1])["sandboxed"], true);
  V card = a[2]["answer"]["error"];
  EXPECT_EQ(card["reason"], "secrets");
  EXPECT_EQ(card["rule"], "secrets: .env");
  // The command had already run and failed in the sandbox when this card was made, unlike a card
  // shown before a run.
  EXPECT_EQ(card["failed"], true);
  EXPECT_EQ(card["message"], "cat .en[v] needs to read .env: waiting for the user's yes");
  EXPECT_EQ(run_value(a[3])["stdout"], "TOKEN=abc\n");
  EXPECT_EQ(run_value(a[3])["approval"], "rule");
  EXPECT_TRUE(run_value(a[3]).contains("secrets_opened"));
  EXPECT_EQ(c.local_settings()["permissions"]["allow"].dump(), R"(["secrets: .env"])");
  EXPECT_EQ(run_value(a[4])["stdout"], "TOKEN=abc\n") << "the saved rule opens the file for later runs";
  // No consent was given for this file: the example is not held to be a secret, though its name
  // begins with .env.
  EXPECT_EQ(run_value(a[5])["stdout"], "TOKEN=\n");
  // A command that names a secret file is asked each time, even in this mode.
  EXPECT_EQ(a[6]["answer"]["error"]["rule"], "");
}

TEST(ClientCall, OutputStreamsInOrderBeforeTheAnswer) {
  Chat c;
  // The pauses keep the order certain. Two streams written back to back could be read in either
  // order, and the list below would then fail now and then.
  auto r = calls({c.mode("workspace"),
                  c.call("cmd.run", {{"command", "for i in 1 2 3; do echo out$i; sleep 0.05; echo err$i >&2; sleep 0.05; done"}})},
                 c.vars());
  std::vector<std::string> seen;
  for (auto& l : r.lines)
    if (l.contains("channel")) seen.push_back(l["message"]["stream"].get<std::string>() + ":" + l["message"]["text"].get<std::string>());
    else seen.push_back("answer");
  // The first "answer" belongs to the mode call. The second must come last, after all six pieces
  // of output.
  EXPECT_EQ(seen, (std::vector<std::string>{"answer", "stdout:out1\n", "stderr:err1\n", "stdout:out2\n", "stderr:err2\n",
                                            "stdout:out3\n", "stderr:err3\n", "answer"}));
  // The answer repeats the whole of stdout, without the stderr lines that were streamed between.
  EXPECT_EQ(r.lines.back()["answer"]["value"]["stdout"], "out1\nout2\nout3\n");
}

TEST(ClientCall, FullyFreeReadsOutsideTheFolderWithoutAJournal) {
  Chat c;
  write_file(c.t / "outside/notes.txt", "far away\n");
  std::string outside = (c.t / "outside/notes.txt").string();
  // The same read is sent on both sides of the switch to Fully free, so the mode alone explains
  // the different results.
  auto a = c.answers({c.call("fs.read", {{"path", outside}}), c.free(true), c.call("fs.read", {{"path", outside}}),
                      c.call("cmd.run", {{"command", "echo free"}})});
  ASSERT_EQ(a.size(), 4u);
  // Another mode: the path rules refuse it (in ask mode a read needs no card).
  EXPECT_EQ(a[0]["answer"]["ok"], false);
  EXPECT_EQ(a[0]["answer"]["error"]["kind"], "refused");
  V read = run_value(a[2]);
  EXPECT_EQ(read["content"], "far away\n");
  // Paths are given relative to the root, here "/", so /tmp/x/notes.txt comes back as
  // tmp/x/notes.txt.
  EXPECT_EQ(read["path"], outside.substr(1)) << "the root that anywhere gives is the whole disk";
  EXPECT_EQ(run_value(a[3])["approval"], "free");
  EXPECT_EQ(run_value(a[3])["sandboxed"], false);
  // Nothing was recorded for the chat: no change journal anywhere in the configuration folder.
  std::error_code ec;
  // With the error code overloads a missing folder ends the loop instead of throwing, which counts
  // as no journal found.
  for (auto it = fs::recursive_directory_iterator(c.t / "config", ec); !ec && it != fs::end(it); it.increment(ec))
    EXPECT_EQ(it->path().filename().string().find("log.json"), std::string::npos) << it->path();
}

TEST(ClientCall, RoutesThatAnswerWithoutTheGate) {
  Chat c;
  // Written out by hand instead of through call, because it needs a workspace id that was never
  // opened.
  V gone = {{"cmd", "client_call"},
            {"args", {{"workspaceId", "ws-0000000000000000"}, {"sessionId", "s"}, {"kind", "fs.read"},
                      {"args", {{"path", "a"}}}, {"onOutput", "__CHANNEL__:1"}}}};
  struct Case {
    V line;
    std::string want;
  } cases[] = {
      {c.call("runtime.install", V::object()),
       R"({"answer":{"error":{"kind":"refused","message":"not available yet in this app version"},"ok":false}})"},
      {gone, R"({"answer":{"error":{"kind":"refused","message":"that folder is no longer open in Pellora"},"ok":false}})"},
      {c.call("skill.read", {{"name", "x"}}),
       R"({"answer":{"error":{"kind":"refused","message":"/ is not a skill of this folder or of your Pellora home"},"ok":false}})"},
      {c.call("workspace.import", V::object()),
       R"({"answer":{"error":{"kind":"refused","message":"the user didn't choose a folder to extract it into"},"ok":false}})"},
  };
  std::vector<V> lines;
  for (auto& k : cases) lines.push_back(k.line);
  // A browser call needs no folder: in a chat whose folder is gone it still
  // reaches the browser's install card.
  V browse = gone;
  browse["args"]["kind"] = "browser.fetch";
  browse["args"]["args"] = {{"url", "https://example.com"}};
  lines.push_back(browse);
  auto a = c.answers(lines);
  // One answer for each row, plus the browser call added at the end.
  ASSERT_EQ(a.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(a[i].dump(), cases[i].want) << cases[i].line.dump();
  EXPECT_EQ(a.back()["answer"]["error"]["for"], "browser.install") << a.back().dump();
}

TEST(ClientCall, WriteKindsGoThroughTheGate) {
  Chat c;
  V write = {{"path", "a.txt"}, {"content", "x"}};
  // The same write before and after the mode change, with no consent in either call.
  auto a = c.answers({c.call("fs.write", write), c.mode("accept_edits"), c.call("fs.write", write)});
  EXPECT_EQ(a[0]["answer"]["error"]["kind"], "ask");
  EXPECT_FALSE(a[0]["answer"]["ok"]);
  // "created" also shows that the first, unanswered call left no file behind.
  EXPECT_EQ(run_value(a[2])["created"], true) << a[2].dump();
  EXPECT_EQ(read_file(c.folder / "a.txt"), "x");
}

// Each row runs inside the sandbox in workspace mode and must fail there; the
// rows that reach the session's services succeed in a Fully free chat, so
// their failure in the box is the box's doing.
TEST(ClientCall, TheSandboxHoldsOnThisRoad) {
  Chat c;
  // The files that the rows try to read exist beforehand, so a failing cat means that access was
  // denied, not that the file was missing.
  write_file(c.folder / ".env", "SECRET=1\n");
  write_file(c.folder / ".env.example", "X=1\n");
  write_file(c.home / ".ssh/id_test", "key\n");
  fs::create_directories(c.folder / ".git/hooks");
  write_file(c.folder / ".git/config", "[core]\n");
  write_file(c.folder / ".pellora/settings.json", "{}\n");
  // An SSH agent of this test's own.
  const std::string sock = (c.t / "agent.sock").string();
  Agent agent(sock);
  // Without a live agent the ssh row would fail in the sandbox for the wrong reason.
  ASSERT_GT(agent.pid, 0);
  auto env = c.vars();
  env["SSH_AUTH_SOCK"] = sock;
  TempDir beside("/var/tmp");  // out of the sandbox's own /tmp: only the sandbox stops this write
  const std::string out = (beside / "outside.txt").string();
  // The bracket patterns keep secret names out of the command text, so the row tests the sandbox
  // and not the gate's card. ssh-add exits with 1 when the agent holds no keys and with 2 when it
  // can't be reached, so "test $? -ne 2" succeeds with an empty agent.
  struct Row {
    std::string name, command;
    bool free_runs;  // the same command succeeds outside the box
  } rows[] = {
      {"write outside", "echo x > " + out, false},
      {"git hooks", "echo x > .git/hooks/pre-commit", false},
      {"git config", "echo x >> .git/config", false},
      {"folder settings", "echo x > .pellora/settings.json", false},
      {"local settings", "echo x > .pellora/settings.local.json", false},
      {"ssh keys", "cat ~/.ssh/id_t[e]st", false},
      {"secret file", "cat ./.en[v]", false},
      {"session bus", "gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.ListNames",
       true},
      {"keyring", "printf x | secret-tool store --label=probe service pellora-sandbox-probe account a", true},
      {"ssh agent", "ssh-add -l; test $? -ne 2", true},
  };
  // Session s1 runs in the sandbox through the folder's mode, and the session named "free" runs
  // outside it. Both share this batch and its environment.
  std::vector<V> lines{c.mode("workspace"), c.free(true, "free")};
  for (auto& r : rows) lines.push_back(c.call("cmd.run", {{"command", r.command}}));
  for (auto& r : rows)
    if (r.free_runs) lines.push_back(c.call("cmd.run", {{"command", r.command}}, std::nullopt, "free"));
  lines.push_back(c.call("cmd.run", {{"command", "cat .env.example"}}));
  std::vector<V> a;
  // Uses calls directly, since answers would pass the plain environment without this test's
  // SSH_AUTH_SOCK.
  for (auto& l : calls(lines, env).lines)
    if (!l.contains("channel")) a.push_back(l);
  // The rows plus two mode calls, three free runs and the last read: 10 + 6 = 16.
  ASSERT_EQ(a.size(), std::size(rows) + 6);
  // Skips the two mode answers. The index then runs on through both loops, which must follow the
  // order in which the calls were added.
  std::size_t i = 2;
  for (const auto& r : rows) {
    const V& ans = a[i++]["answer"];
    // A row may fail in two ways: the call is refused or asks, or the command runs and exits with
    // an error.
    EXPECT_TRUE(ans["ok"] == false || ans["value"]["exit_code"] != 0) << r.name << ": " << ans.dump();
  }
  for (const auto& r : rows)
    if (r.free_runs) {
      const V& ans = a[i++]["answer"];
      EXPECT_EQ(ans["value"]["exit_code"], 0) << r.name << " outside the box: " << ans.dump();
    }
  // An error code doesn't prove that nothing was written, so the targets themselves are checked
  // too.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(read_file(c.folder / ".git/config"), "[core]\n");
  EXPECT_FALSE(fs::exists(c.folder / ".git/hooks/pre-commit"));
  EXPECT_EQ(read_file(c.folder / ".pellora/settings.json"), "{}\n");
  // An allowed read still works, so the failures above don't come from a sandbox where nothing
  // runs.
  EXPECT_EQ(run_value(a.back())["stdout"], "X=1\n");
}

TEST(ClientCall, FileToolsThroughTheGate) {
  Chat c;
  write_file(c.folder / "src/a.ts", "let a.b = 1;\nlet axb = 2;\n");
  write_file(c.folder / "src/b.js", "a.b\n");
  // Its name fits the glob and its text fits the pattern, yet files_searched stays at 1: this
  // folder is skipped.
  write_file(c.folder / "node_modules/x/a.ts", "a.b\n");
  write_file(c.folder / ".env", "a.b\n");
  auto a = c.answers({c.call("fs.search", {{"pattern", "a.b"}, {"glob", "*.{ts,tsx}"}}),
                      c.call("fs.search", {{"pattern", "a(b"}, {"regex", true}}),
                      c.call("fs.list", {{"depth", 2}}), c.call("fs.read", {{"path", "src/b.js"}})});
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].dump(),
            R"({"answer":{"ok":true,"value":{"files_searched":1,"matches":[{"line":1,"path":"src/a.ts","text":"let a.b = 1;"}],"truncated":false}}})");
  EXPECT_EQ(a[1]["answer"]["error"]["message"], "search: not a valid regular expression: missing ): a(b");
  EXPECT_EQ(a[2]["answer"]["value"]["entries"].size(), 5u) << a[2].dump();
  EXPECT_EQ(run_value(a[3])["content"], "a.b\n");
}

namespace {

struct Node {
  std::string kind, body;
  unsigned mode = 0;
  // Compares type, content and mode, so a restored file with the wrong permissions counts as a
  // difference.
  bool operator==(const Node&) const = default;
};

// Every entry of a tree: its type, its bytes or link target, its mode.
std::map<std::string, Node> snapshot(const fs::path& root) {
  // Sorted by relative path, so two snapshots compare equal whatever order the disk lists the
  // entries in.
  std::map<std::string, Node> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    // Looks at the link itself. Following it would record "ln" as a copy of keep.txt and hide that
    // a link became a file.
    auto st = it->symlink_status();
    Node n;
    n.mode = static_cast<unsigned>(st.permissions() & fs::perms::mask);
    if (fs::is_symlink(st)) n = {"link", fs::read_symlink(it->path()).string(), 0};
    else if (fs::is_directory(st)) n.kind = "folder";
    else n = {"file", read_file(it->path()), n.mode};
    out[rel] = n;
  }
  return out;
}

// A command of the app itself, sent without the client_call wrapper that carries the agent's
// kinds.
V command(const std::string& name, const V& args) { return {{"cmd", name}, {"args", args}}; }

}  // namespace

TEST(ClientCall, ChangesListDiffAndUndoGiveTheStartingTreeBack) {
  Chat c;
  write_file(c.folder / "edit.txt", "one\ntwo\nthree\n");
  write_file(c.folder / "keep.txt", "keep\n");
  // Unusual modes on purpose: the snapshot would show an undo that brought files back with default
  // permissions.
  fs::permissions(c.folder / "keep.txt", fs::perms(0640));
  write_file(c.folder / "dir/a", "a");
  write_file(c.folder / "dir/sub/b", "b");
  write_file(c.folder / "dir/run.sh", "#!/bin/sh\n");
  fs::permissions(c.folder / "dir/run.sh", fs::perms(0755));
  fs::create_symlink("keep.txt", c.folder / "ln");
  // Set before the snapshot, so that anything this call leaves in the folder is part of the
  // starting tree.
  ASSERT_EQ(c.answers({c.mode("workspace")}).size(), 1u);
  const auto start = snapshot(c.folder);

  // Covers a new file, two edits of one file, a whole folder removed, and a link replaced by a
  // file. The last write belongs to another chat and must stay out of the first one's list.
  auto a = c.answers({c.call("fs.write", {{"path", "new/new.txt"}, {"content", "new\n"}}),
                      c.call("fs.edit", {{"path", "edit.txt"}, {"old", "two"}, {"new", "2"}}),
                      c.call("fs.edit", {{"path", "edit.txt"}, {"old", "three"}, {"new", "3"}}),
                      c.call("fs.delete", {{"path", "dir"}, {"recursive", true}}),
                      c.call("fs.delete", {{"path", "ln"}}),
                      c.call("fs.write", {{"path", "ln"}, {"content", "a file now\n"}}),
                      c.call("fs.write", {{"path", "other.txt"}, {"content", "o\n"}}, std::nullopt, "s2")});
  ASSERT_EQ(a.size(), 7u);
  for (auto& x : a) EXPECT_EQ(x["answer"]["ok"], true) << x.dump();
  // The three files are a, run.sh and sub/b; folders are not counted.
  EXPECT_EQ(run_value(a[3]).dump(), R"({"deleted":"folder","files":3,"path":"dir"})");

  // Another run of the program: the journals are on disk, one per chat.
  write_file(c.folder / "new/new.txt", "by hand\n");
  V chat = {{"workspaceId", c.id}, {"sessionId", "s1"}};
  V other = {{"workspaceId", c.id}, {"sessionId", "s2"}};
  V diff = chat;
  diff["path"] = "edit.txt";
  V never = chat;
  never["path"] = "keep.txt";
  // Takes its argument by value, so chat and other stay without the force key.
  auto unforced = [](V undo) {
    undo["force"] = false;
    return undo;
  };
  // The lists and diffs come before the undo in the batch, since the undo takes entries off the
  // list.
  auto b = c.answers({command("changes_list", chat), command("changes_list", other), command("changes_diff", diff),
                      command("changes_diff", never), command("changes_undo", unforced(chat))});
  ASSERT_EQ(b.size(), 5u);
  std::vector<std::string> listed;
  for (auto& e : b[0]["answer"]) listed.push_back(e["path"].get<std::string>() + " " + e["change"].get<std::string>() +
                                                  (e["changed_since"] == true ? " since" : ""));
  std::ranges::sort(listed);
  // One entry per path, however many calls touched it: the delete and write of "ln" together make
  // "modified".
  EXPECT_EQ(listed, (std::vector<std::string>{"dir/a deleted", "dir/run.sh deleted", "dir/sub/b deleted",
                                              "edit.txt modified", "ln modified", "new/new.txt created since"}));
  ASSERT_EQ(b[1]["answer"].size(), 1u);
  EXPECT_EQ(b[1]["answer"][0]["path"], "other.txt");
  // Both edits show as one diff against the text from before the chat.
  EXPECT_EQ(b[2]["answer"]["lines"].dump(), R"([" one","-two","-three","+2","+3"])");
  EXPECT_EQ(b[3]["error"], "the agent didn't change that file in this chat");
  // Of the six listed paths five are undone, and the one changed by hand is left.
  EXPECT_EQ(b[4]["answer"]["undo"].size(), 5u) << b[4].dump();
  EXPECT_EQ(b[4]["answer"]["left"].dump(),
            R"([{"changed_since":true,"error":"changed since the agent's change: undoing it would lose that","path":"new/new.txt"}])");
  EXPECT_EQ(read_file(c.folder / "new/new.txt"), "by hand\n") << "the hand change is reported, not overwritten";

  // The path limits the undo to one file, and force accepts that the text written by hand is lost.
  V forced = chat;
  forced["path"] = "new/new.txt";
  forced["force"] = true;
  auto u = c.answers({command("changes_undo", forced), command("changes_undo", unforced(other)), command("changes_list", chat)});
  EXPECT_EQ(u[0]["answer"].dump(), R"({"left":[],"undo":["new/new.txt"]})");
  EXPECT_EQ(u[1]["answer"].dump(), R"({"left":[],"undo":["other.txt"]})");
  EXPECT_EQ(u[2]["answer"].dump(), "[]");
  // remove fails on a folder that isn't empty, so this also proves that new.txt is gone.
  fs::remove(c.folder / "new");  // the folder the agent's write made, now empty
  EXPECT_EQ(snapshot(c.folder), start);
}

TEST(ClientCall, BackgroundCommandsAcrossCalls) {
  Chat c;
  // Port 0 lets the system pick a free port, and -u stops Python from holding back the line that
  // the test waits for.
  V server = {{"command", "python3 -u -m http.server 0 --bind 127.0.0.1"}, {"wait_s", 5}};
  V sleep = {{"command", "sleep 100"}, {"wait_s", 0}};
  // The server becomes bg-1 and the first three sleeps bg-2 to bg-4. The fourth sleep would be a
  // fifth process and is refused.
  auto a = c.answers({c.mode("workspace"), c.call("cmd.start", server, "once"),
                      c.call("cmd.output", {{"id", "bg-1"}, {"offset", 0}, {"wait_s", 1}}),
                      c.call("cmd.list", V::object()), c.call("cmd.start", sleep, "once"),
                      c.call("cmd.start", sleep, "once"), c.call("cmd.start", sleep, "once"),
                      c.call("cmd.start", sleep, "once"), command("background_list", V::object()),
                      c.call("cmd.stop", {{"id", "bg-1"}}), command("background_stop", {{"id", "bg-2"}}),
                      command("background_stop", {{"id", "bg-9"}}), c.call("cmd.output", {{"id", "bg-3"}}, {}, "s2")});
  ASSERT_EQ(a.size(), 13u);
  V started = run_value(a[1]);
  EXPECT_NE(started["output"].get<std::string>().find("Serving HTTP on 127.0.0.1"), std::string::npos) << started.dump();
  EXPECT_EQ(started["running"], true);
  EXPECT_EQ(started["sandboxed"], true);
  // Reading from offset 0 gives the output from its start again; the start call did not use it up.
  EXPECT_EQ(run_value(a[2])["output"], started["output"]);
  EXPECT_EQ(run_value(a[3])["processes"].size(), 1u);
  EXPECT_EQ(a[7]["answer"]["error"]["message"], "4 commands already run in the background: stop one first (cmd.stop)");
  EXPECT_EQ(a[8]["answer"].size(), 4u);
  EXPECT_EQ(run_value(a[9])["stopped"], true);
  EXPECT_EQ(a[10]["answer"]["stopped"], true);
  EXPECT_EQ(a[11]["error"], "no background command bg-9");
  // bg-3 is running, but it belongs to s1, so s2 is told that its chat has no such command.
  EXPECT_EQ(a[12]["answer"]["error"]["message"], "no background command bg-3 in this chat (cmd.list lists them)");
  // Stops the two sleeps still running; bg-1 and bg-2 were stopped above.
  c.answers({c.call("cmd.stop", {{"id", "bg-3"}}), c.call("cmd.stop", {{"id", "bg-4"}})});
}

TEST(ClientCall, GitChecksAndEnvThroughTheCall) {
  Chat c;
  // The name and address are set in the repository because a commit needs an identity, and the
  // test's home may have none.
  ASSERT_EQ(std::system(("cd '" + c.folder.string() +
                         "' && git init -q -b main && git config user.email a@b && git config user.name A")
                            .c_str()),
            0);
  write_file(c.folder / "a.txt", "a\n");
  auto a = c.answers({c.mode("workspace"), c.call("git.status", V::object()), c.call("git.diff", V::object()),
                      c.call("git.commit", {{"message", "first"}}, "once"),
                      c.call("cmd.check", {{"paths", {"a.txt"}}, {"command", "echo CI=$CI"}}, "once"),
                      c.call("env.set", {{"values", {{"VANTOR_URL", "https://x"}}}}, "once")});
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(run_value(a[1])["entries"].dump(),
            R"([{"path":".pellora/.gitignore","status":"??"},{"path":"a.txt","status":"??"}])");
  // Nothing is tracked yet, and git diff leaves untracked files out, so it is empty although
  // status lists two.
  EXPECT_EQ(run_value(a[2])["empty"], true);
  // Both untracked files go into the commit, with no separate step to add them.
  EXPECT_EQ(run_value(a[3])["files"], 2) << a[3].dump();
  EXPECT_EQ(run_value(a[4])["stdout"], "CI=1\n") << a[4].dump();
  EXPECT_EQ(run_value(a[4])["command"], "echo CI=$CI");
  // The answer names the keys without their values; the value is checked in the file itself.
  EXPECT_EQ(run_value(a[5])["keys"].dump(), R"(["VANTOR_URL"])") << a[5].dump();
  EXPECT_EQ(read_file(c.folder / ".env"), "VANTOR_URL=https://x\n");
}
