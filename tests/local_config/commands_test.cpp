// The local configuration commands through the harness: the real dispatcher
// and bodies, with HOME, PELLORA_HOME and XDG_CONFIG_HOME in a temporary folder.
#include <gtest/gtest.h>

#include "support/support.hpp"

using testing_support::call;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
using V = platform::Value;

namespace {

struct Env {
  TempDir t;
  fs::path home = t / "home", pellora = t / "home/.pellora";
  std::map<std::string, std::string> vars() const {
    return {{"XDG_CONFIG_HOME", (t / "config").string()},
            {"HOME", home.string()},
            {"PELLORA_HOME", pellora.string()}};
  }
  // Opens a project folder and answers its workspace id.
  std::string open(const fs::path& folder) const {
    fs::create_directories(folder);
    auto r = run("workspaces_open", {{"path", folder.string()}});
    EXPECT_TRUE(r.contains("answer")) << r.dump();
    return r["answer"]["id"];
  }
  V run(const std::string& name, const V& args) const { return call(name, args, vars()).last(); }
};

}  // namespace

TEST(InstructionCommands, FolderFileAndNestedFilesReachTheCall) {
  Env e;
  fs::path p = e.home / "proj";
  write_file(p / "AGENTS.md", "Use pnpm.\r\n");
  write_file(p / "src/api/CLAUDE.md", "API rules\n");
  std::string id = e.open(p);

  EXPECT_EQ(e.run("workspace_instructions", {{"workspaceId", id}}).dump(),
            R"({"answer":{"cut":false,"path":"AGENTS.md","text":"Use pnpm.\n"}})");
  auto nested = e.run("workspace_nested_instructions",
                      {{"workspaceId", id}, {"kind", "fs.edit"}, {"args", {{"path", "src/api/handler.ts"}}}});
  EXPECT_EQ(nested.dump(), R"({"answer":[{"cut":false,"path":"src/api/CLAUDE.md","text":"API rules\n"}]})");

  EXPECT_EQ(e.run("workspace_instructions", {{"workspaceId", "ws-0000000000000000"}}).dump(), R"({"answer":null})");
  EXPECT_EQ(e.run("workspace_nested_instructions",
                  {{"workspaceId", "ws-0000000000000000"}, {"kind", "fs.read"}, {"args", {{"path", "src/a"}}}})
                .dump(),
            R"({"answer":[]})");
}
