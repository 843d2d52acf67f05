// The permission commands through the harness, on a real folder's settings.
#include <gtest/gtest.h>

#include "support/support.hpp"

using testing_support::call;
using testing_support::calls;
using testing_support::TempDir;
namespace fs = std::filesystem;
using V = platform::Value;

namespace {

// Both helpers work from the same temporary folder, so settings written by one call are still
// there for the next call of the test.
struct Env {
  TempDir t;
  std::map<std::string, std::string> vars() const {
    return testing_support::home_env(t.path());
  }
  // The folder has to exist before it is opened. Making it again is harmless, so a test may call
  // this more than once. The id comes from the last line the harness prints.
  std::string open() const {
    fs::create_directories(t / "home/proj");
    return call("workspaces_open", {{"path", (t / "home/proj").string()}}, vars()).last()["answer"]["id"];
  }
};

V cmd(const std::string& name, const V& args) { return {{"cmd", name}, {"args", args}}; }

}  // namespace

TEST(PermissionCommands, ReadAndChangeAFolder) {
  Env e;
  std::string id = e.open();
  // The order matters, because the later reads show what the earlier changes left. Both spellings
  // of the rule normalise to `cmd.run: pnpm test*` and are stored once, and the refused rule and
  // the refused mode `free` leave the settings as they were.
  auto r = calls({cmd("permissions_allow", {{"id", id}, {"rule", "cmd.run  :   pnpm test*"}}),
                  cmd("permissions_allow", {{"id", id}, {"rule", "cmd.run: pnpm test*"}}),
                  cmd("permissions_allow", {{"id", id}, {"rule", "no colon"}}),
                  cmd("permissions_set_mode", {{"id", id}, {"mode", "workspace"}}),
                  cmd("permissions_set_mode", {{"id", id}, {"mode", "free"}}),
                  cmd("permissions_set_free", {{"sessionId", "s"}, {"on", false}}),
                  cmd("permissions_set_free", {{"sessionId", "s"}, {"on", true}}),
                  cmd("permissions_get", {{"id", id}, {"sessionId", "s"}}),
                  cmd("permissions_disallow", {{"id", id}, {"rule", "cmd.run: pnpm test*"}}),
                  cmd("permissions_get", {{"id", id}, {"sessionId", "other"}}),
                  cmd("permissions_get", {{"id", id}})},
                 e.vars());
  std::vector<std::string> got;
  for (auto& l : r.lines) got.push_back(l.dump());
  // JSON objects dump with sorted keys, so whole lines can be compared as text. Free mode was
  // turned on for session `s`, so session `other` reads `"free":false` while both see the folder's
  // mode.
  std::vector<std::string> want = {
      R"({"answer":"cmd.run: pnpm test*"})",
      R"({"answer":"cmd.run: pnpm test*"})",
      R"({"error":"a rule is `kind: pattern`, like `cmd.run: pnpm test*`"})",
      R"({"answer":null})",
      R"({"error":"a folder keeps ask, accept_edits or workspace"})",
      R"({"answer":null})",
      R"({"answer":null})",
      R"({"answer":{"free":true,"max_mode":"free","mode":"workspace","mode_capped_by":null,"mode_source":"local","rules":["cmd.run: pnpm test*"],"sandbox":true}})",
      R"({"answer":null})",
      R"({"answer":{"free":false,"max_mode":"free","mode":"workspace","mode_capped_by":null,"mode_source":"local","rules":[],"sandbox":true}})",
      R"({"error":"invalid args `sessionId` for command `permissions_get`: command permissions_get missing required key sessionId"})",
  };
  EXPECT_EQ(got, want);
}

TEST(PermissionCommands, GoneFolderAndNoSandbox) {
  Env e;
  e.open();
  // A well-formed id that was never opened, while another folder is open.
  const std::string gone = "ws-0000000000000000";
  auto r = calls({cmd("permissions_get", {{"id", gone}, {"sessionId", "s"}}),
                  cmd("permissions_set_mode", {{"id", gone}, {"mode", "ask"}}),
                  cmd("permissions_allow", {{"id", gone}, {"rule", "cmd.run: x"}}),
                  cmd("permissions_disallow", {{"id", gone}, {"rule", "cmd.run: x"}})},
                 e.vars());
  for (auto& l : r.lines) EXPECT_EQ(l.dump(), R"({"error":"that folder is no longer open in Pellora"})");

  // A PATH without the sandbox program: commands can't run sandboxed here.
  auto vars = e.vars();
  // This folder is never created, so a lookup through PATH finds no program. Only the copy
  // changes: `open()` below still uses the full environment.
  vars["PATH"] = (e.t / "empty-bin").string();
  std::string id = e.open();
  auto got = call("permissions_get", {{"id", id}, {"sessionId", "s"}}, vars).last();
  EXPECT_EQ(got["answer"]["sandbox"], false) << got.dump();
}
