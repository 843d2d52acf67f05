// The export and import commands through the harness: the real dispatcher and
// bodies, with HOME and the configuration folder in a temporary folder.
#include <gtest/gtest.h>

#include "support/support.hpp"
#include "workspace/builders.hpp"

using testing_support::call;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
using V = platform::Value;

namespace {

// Members are built in the order they are declared, so t must stay above home, whose path is
// derived from it.
struct Env {
  TempDir t;
  fs::path home = t / "home";
  std::map<std::string, std::string> vars() const {
    return testing_support::home_env(t.path());
  }
  // Keeps only the last value the call produced, an object the tests read through its "answer" or
  // "error" key. The variables are worked out afresh from the same temporary folder on each run,
  // so a workspace opened by one command is still known to the next.
  V run(const std::string& name, const V& args) const { return call(name, args, vars()).last(); }
};

}  // namespace

TEST(ArchiveCommands, ExportAndImportAFolder) {
  Env e;
  auto proj = e.home / "proj";
  write_file(proj / "src/main.py", "print('hi')\n");
  write_file(proj / ".env", "KEY=1\n");
  auto opened = e.run("workspaces_open", {{"path", proj.string()}});
  ASSERT_TRUE(opened.contains("answer")) << opened.dump();
  std::string id = opened["answer"]["id"];

  // The target lies in the folder being packed, so the command has to refuse it with this message.
  auto inside = e.run("workspace_export_zip", {{"workspaceId", id}, {"path", (proj / "x.zip").string()}, {"includeGit", false}});
  EXPECT_EQ(inside["error"], "Save the zip outside the folder it packs.") << inside.dump();

  auto zip = e.t / "out/proj.zip";
  fs::create_directories(zip.parent_path());
  auto exported = e.run("workspace_export_zip", {{"workspaceId", id}, {"path", zip.string()}, {"includeGit", false}});
  ASSERT_TRUE(exported.contains("answer")) << exported.dump();
  auto& s = exported["answer"];
  EXPECT_EQ(s["name"], "proj.zip");
  // Two files: src/main.py and the generated DEPLOY.md. The .env is not packed and appears under
  // left_out instead.
  EXPECT_EQ(s["files"], 2);
  EXPECT_EQ(s["deploy_md"], "generated");
  EXPECT_EQ(s["left_out"]["secrets"], V::array({".env"}));
  EXPECT_EQ(s["size"], fs::file_size(zip));
  // One entry in the folder means the finished zip is there with no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(zip.parent_path()), fs::directory_iterator()), 1);

  auto suggested = e.run("zip_import_default", {{"name", "proj.zip"}});
  EXPECT_EQ(suggested["answer"], (e.home / "Pellora/proj").string()) << suggested.dump();
  auto imported = e.run("workspace_import_zip", {{"zipPath", zip.string()}, {"dest", suggested["answer"]}});
  ASSERT_TRUE(imported.contains("answer")) << imported.dump();
  // The byte count is copied from the answer itself, so this comparison fixes every field and the
  // key order but not that number.
  EXPECT_EQ(imported["answer"].dump(),
            R"({"bytes":)" + std::to_string(imported["answer"]["bytes"].get<std::uint64_t>()) +
                R"(,"files":2,"folder":"proj","skipped":[],"skipped_count":0,"top_folder":null,)"
                R"("workspace":"opened as the chat's folder: the turns from the user's next message work in it"})");
  EXPECT_EQ(read_file(e.home / "Pellora/proj/src/main.py"), "print('hi')\n");
  EXPECT_TRUE(fs::exists(e.home / "Pellora/proj/DEPLOY.md"));

  // The import above created Pellora/proj, so the same zip name now gets the first free suffix,
  // proj-2.
  auto again = e.run("zip_import_default", {{"name", "proj.zip"}});
  EXPECT_EQ(again["answer"], (e.home / "Pellora/proj-2").string());
  auto home = e.run("workspace_import_zip", {{"zipPath", zip.string()}, {"dest", e.home.string()}});
  EXPECT_EQ(home["error"], "Choose a new folder for the project, not your whole disk or home folder.");
  auto missing = e.run("workspace_import_zip", {{"zipPath", (e.t / "none.zip").string()}, {"dest", (e.t / "d").string()}});
  EXPECT_EQ(missing["error"], (e.t / "none.zip").string() + ": No such file or directory");
}
