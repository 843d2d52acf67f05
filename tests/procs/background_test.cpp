// Background commands as real process groups: output kept and read from
// offsets, the limit on how many run, and stops that leave nothing behind.
#include "procs/background.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/text.hpp"
#include "support/support.hpp"

using testing_support::TempDir;
namespace fs = std::filesystem;
using V = platform::Value;
using commands::Launcher;

namespace {

const Launcher FREE{Launcher::Free{}};

// Processes whose process group is `pgid`, from /proc.
int members(pid_t pgid) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    // Entries of /proc that aren't processes have no stat file, and a process may end during the
    // scan; either way no line is read and the entry is skipped.
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // The command name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the fields are counted from the last one. The state follows two characters
    // later.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    // A zombie has already ended and only waits to be reaped, so it doesn't count as left over.
    if (pgrp == pgid && state != "Z") ++n;
  }
  return n;
}

// Members left after a wait of at most 3 s for killed ones to go.
int left_after_stop(pid_t pgid) {
  for (int i = 0; i < 60 && members(pgid) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return members(pgid);
}

// A start that fails is reported as a test failure and gives a null value. The default wait of 0
// asks for the answer without waiting for output.
V start(const fs::path& root, const std::string& command, int wait_s = 0, const std::string& session = "s1") {
  auto o = background::start(root, session, {{"command", command}, {"wait_s", wait_s}}, FREE);
  EXPECT_TRUE(o.ok()) << o.message();
  return o.ok() ? o.value() : V();
}

background::ProcPtr proc(const std::string& id, const std::string& session = "s1") {
  // std::get throws if of_session gave its other alternative, so an unknown id ends the test here.
  return std::get<background::ProcPtr>(background::of_session(session, id));
}

}  // namespace

TEST(Background, StartAnswersFirstOutputAndOutputWaitsFromAnOffset) {
  TempDir t;
  auto s = start(t.path(), "echo first; sleep 3; echo second; sleep 100", 0);
  EXPECT_EQ(s["id"], "bg-1");
  EXPECT_EQ(s["running"], true);
  EXPECT_EQ(s["approval"], "policy");
  auto first = background::output("s1", {{"id", "bg-1"}, {"offset", 0}, {"wait_s", 10}});
  EXPECT_EQ(first.value()["output"], "first\n");
  auto begun = std::chrono::steady_clock::now();
  // The first line took 6 bytes, so reading goes on from offset 6. The second comes about 3 s
  // after the start; an answer within 8 s shows that the 10 s wait isn't sat out.
  auto more = background::output("s1", {{"id", "bg-1"}, {"offset", first.value()["next_offset"]}, {"wait_s", 10}});
  ASSERT_TRUE(more.ok()) << more.message();
  EXPECT_EQ(more.value()["output"], "second\n");
  EXPECT_EQ(more.value()["offset"], 6);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8)) << "answered when the output came";
  EXPECT_EQ(background::output("s2", {{"id", "bg-1"}}).message(),
            "no background command bg-1 in this chat (cmd.list lists them)");
  auto listed = background::list_call("s1").value()["processes"];
  ASSERT_EQ(listed.size(), 1u);
  // 6 bytes for the first line and 7 for the second.
  EXPECT_EQ(listed[0]["bytes"], 13);
  EXPECT_EQ(background::list("other").size(), 0u);
  // Holding the pointer lets the test look at the process's state after it has been stopped.
  auto p = proc("bg-1");
  auto stopped = background::stop_id("bg-1");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["stopped"], true);
  {
    // Once it no longer runs, its reap is recorded: no later stop signals a
    // number the system may have given to someone else.
    std::lock_guard lock(p->m);
    EXPECT_TRUE(p->state.reaped);
  }
  EXPECT_EQ(background::stop_id("bg-99").error(), "no background command bg-99");
  // An empty command and a cwd that is a file.
  testing_support::write_file(t / "f", "");
  EXPECT_EQ(background::start(t.path(), "s1", {{"command", " "}}, FREE).message(), "an empty command");
  EXPECT_EQ(background::start(t.path(), "s1", {{"command", "ls"}, {"cwd", "f"}}, FREE).message(), "f: not a folder");
  EXPECT_TRUE(background::start(t.path(), "s1", {{"command", "docker compose up"}}, FREE).message().starts_with(
      "Docker doesn't run in the background"));
}

TEST(Background, AtMostFourRunAtOnce) {
  TempDir t;
  for (int i = 0; i < 4; ++i) start(t.path(), "sleep 100");
  // Called directly because the start() helper would report the expected refusal as a failure.
  auto fifth = background::start(t.path(), "s1", {{"command", "sleep 100"}, {"wait_s", 0}}, FREE);
  EXPECT_EQ(fifth.message(), "4 commands already run in the background: stop one first (cmd.stop)");
  EXPECT_TRUE(background::stop("s1", {{"id", "bg-2"}}).ok());
  EXPECT_TRUE(background::start(t.path(), "s1", {{"command", "sleep 100"}, {"wait_s", 0}}, FREE).ok());
  background::stop_all();
  // No session given lists those of every session. Stopped commands may still be listed, but none
  // may be running.
  for (const auto& r : background::list(std::nullopt)) EXPECT_EQ(r["running"], false) << r.dump();
}

// Stops end the whole group: a child that ignores the terminate signal, and a
// group whose leader goes at once but leaves such a child.
TEST(Background, StopsLeaveNoProcessOfTheGroup) {
  TempDir t;
  // An ignored signal stays ignored in child processes, so the shell and both sleeps all outlive a
  // terminate signal.
  const std::string ignoring = "trap '' TERM; sleep 1000 & sleep 1000 & wait";
  // Only the subshell ignores the signal, and the sleep it becomes through exec keeps that. The
  // outer shell, which leads the group, still dies of it.
  const std::string leaves = "(trap '' TERM; exec sleep 1000) & wait";
  for (const auto& command : {ignoring, leaves}) {
    auto id = start(t.path(), command)["id"].get<std::string>();
    auto p = proc(id);
    // Waits up to 3 s for the shell and a child to exist. A stop sent earlier could end the shell
    // before it had set its trap, and the hard case would go untested.
    for (int i = 0; i < 100 && members(p->pid) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(members(p->pid), 2) << command;
    auto r = background::stop("s1", {{"id", id}});
    EXPECT_EQ(r.value()["stopped"], true) << command;
    EXPECT_EQ(left_after_stop(p->pid), 0) << command;
  }
  // The same two commands again, now running together, so that stop_all has to clear several
  // groups in one call.
  std::vector<pid_t> groups;
  for (const auto& command : {ignoring, leaves}) groups.push_back(proc(start(t.path(), command)["id"])->pid);
  for (pid_t g : groups)
    for (int i = 0; i < 100 && members(g) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  background::stop_all();
  for (pid_t g : groups) EXPECT_EQ(left_after_stop(g), 0);
}

TEST(Background, ReadingKeepsTheLastMebibyteAndCharacterBoundaries) {
  TempDir t;
  // 3145728 bytes of one letter (3 MiB), then ten two-byte characters: 3145748 bytes in all. The
  // %.0s prints its argument with no width, so the character comes out once per argument. The
  // sleep keeps the command running during the reads.
  auto s = start(t.path(), "head -c 3145728 /dev/zero | tr '\\0' a; printf 'é%.0s' 1 2 3 4 5 6 7 8 9 10; sleep 100", 0);
  auto id = s["id"].get<std::string>();
  (void)background::output("s1", {{"id", id}, {"offset", 3145728 + 19}, {"wait_s", 20}});
  auto p = proc(id);
  auto r = background::read_from(*p, 0, 100);
  // Only the last 1048576 bytes are kept, so a read from 0 begins at 2097172, and the same number
  // is reported as dropped.
  EXPECT_EQ(r.offset, 3145748u - 1048576u);
  EXPECT_EQ(r.dropped, 3145748u - 1048576u);
  // This offset is the second byte of the first é, so reading moves on by one. The nine characters
  // left take 18 bytes, under the limit of 100, so there is no more to read.
  auto mid = background::read_from(*p, 3145728 + 1, 100);
  EXPECT_EQ(mid.offset, 3145728u + 2) << "starts at the next character";
  EXPECT_EQ(mid.text, "ééééééééé");
  EXPECT_FALSE(mid.more);
  // The requested size is held between 100 and 12000: 5 is raised and 50000 lowered. It counts
  // characters, not bytes.
  for (auto [asked, got] : {std::pair{5, 100}, std::pair{50000, 12000}}) {
    auto o = background::output("s1", {{"id", id}, {"offset", 0}, {"max_chars", asked}});
    EXPECT_EQ(platform::text::chars(o.value()["output"].get<std::string>()), static_cast<std::size_t>(got));
    EXPECT_EQ(o.value()["more"], true);
  }
  EXPECT_EQ(background::wait_arg({{"wait_s", 99}}), 30u);
  // A negative wait gives 3, not 0, while one that is too long is cut to 30.
  EXPECT_EQ(background::wait_arg({{"wait_s", -1}}), 3u);
  background::stop_all();
}

// A sandboxed background command is watched as a foreground run is: a
// repository it makes in a folder without one (whose settings would run
// programs outside the sandbox) is removed at once and the command stopped.
TEST(Background, ARepositoryMadeBySandboxedCommandIsRemovedAndTheCommandStopped) {
  ASSERT_EQ(std::system("bwrap --ro-bind / / true >/dev/null 2>&1"), 0) << "bubblewrap cannot run here";
  TempDir folder("/var/tmp"), mark("/var/tmp");
  // The marker lies in a folder of its own, outside the one the command works in, and appears only
  // if the planted setting is run.
  const std::string ran = (mark / "ran").string();
  const Launcher box{Launcher::Sandboxed{"bwrap", {}, false}};
  auto o = background::start(folder.path(), "s-git",
                             {{"command", "git init -q && git config core.fsmonitor 'touch " + ran +
                                              "; false' && echo planted && sleep 30 && echo still"},
                              {"wait_s", 0}},
                             box);
  ASSERT_TRUE(o.ok()) << o.message();
  auto p = proc(o.value()["id"], "s-git");
  // Waits at most 10 s, well under the command's 30 s sleep, so a command that has ended by then
  // was stopped and didn't finish by itself.
  for (int i = 0; i < 200 && p->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(p->running()) << "stopped well before its sleep ends";
  auto out = background::output("s-git", {{"id", o.value()["id"]}, {"offset", 0}}).value()["output"].get<std::string>();
  EXPECT_NE(out.find("the command changed .git, which git or Pellora read"), std::string::npos) << out;
  EXPECT_EQ(out.find("still"), std::string::npos) << out;
  // symlink_status doesn't follow links, so even a dangling link named .git would count as left
  // behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / ".git")));
  // git status runs the program named in core.fsmonitor, here outside the sandbox. If the planted
  // repository were still there, this would create the marker checked next.
  std::system(("cd '" + folder.path().string() + "' && git status >/dev/null 2>&1").c_str());
  EXPECT_FALSE(fs::exists(ran));
}
