// The local configuration commands through the harness: the real dispatcher
// and bodies, with HOME, PELLORA_HOME and XDG_CONFIG_HOME in a temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "support/support.hpp"

using testing_support::call;
using testing_support::read_file;
using testing_support::sha256sum;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
using V = platform::Value;

namespace {

// The member order matters: `t` must come first because `home` and `pellora` are built from it.
// Env keeps no answers between calls, so a test carries the workspace id itself and checks the
// effects through the files below `t`.
struct Env {
  TempDir t;
  fs::path home = t / "home", pellora = t / "home/.pellora";
  std::map<std::string, std::string> vars() const {
    return testing_support::home_env(t.path());
  }
  // Opens a project folder and answers its workspace id.
  std::string open(const fs::path& folder) const {
    // Succeeds when the folder is already there, so a test may write files into the project before
    // opening it.
    fs::create_directories(folder);
    auto r = run("workspaces_open", {{"path", folder.string()}});
    // An EXPECT and not an ASSERT, since an ASSERT can only leave a function that returns void.
    EXPECT_TRUE(r.contains("answer")) << r.dump();
    return r["answer"]["id"];
  }
  V run(const std::string& name, const V& args) const { return call(name, args, vars()).last(); }
};

// Why `wrapper` cannot run `true` here, or nothing when it can.
std::optional<std::string> cannot_run(const std::vector<std::string>& wrapper) {
  // Each argument goes into single quotes so that the shell neither splits nor expands it. An
  // argument must therefore not hold a single quote itself.
  std::string line;
  for (const auto& a : wrapper) line += "'" + a + "' ";
  // popen reads only standard output. The redirect brings the error text into the same pipe, so it
  // can become the reason for a skip.
  line += "true 2>&1";
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return "cannot start a shell";
  std::string out;
  char buf[256];
  // The output is read to its end before pclose. Appending by the count `n` matters because fread
  // puts no terminator after the bytes.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  // The wait status is zero only when the command ran and ended normally with code 0. Text printed
  // by a successful run is ignored.
  if (status == 0) return std::nullopt;
  return out.empty() ? "exit status " + std::to_string(status) : out;
}

}  // namespace

TEST(InstructionCommands, FolderFileAndNestedFilesReachTheCall) {
  Env e;
  fs::path p = e.home / "proj";
  // The line ending is CRLF on purpose: the answer below must hold a plain line feed.
  write_file(p / "AGENTS.md", "Use pnpm.\r\n");
  write_file(p / "src/api/CLAUDE.md", "API rules\n");
  std::string id = e.open(p);

  EXPECT_EQ(e.run("workspace_instructions", {{"workspaceId", id}}).dump(),
            R"({"answer":{"cut":false,"path":"AGENTS.md","text":"Use pnpm.\n"}})");
  // `handler.ts` is never created, so the answer must come from the folders in the path alone. The
  // root `AGENTS.md` is left out here, as the command above already gives it.
  auto nested = e.run("workspace_nested_instructions",
                      {{"workspaceId", id}, {"kind", "fs.edit"}, {"args", {{"path", "src/api/handler.ts"}}}});
  EXPECT_EQ(nested.dump(), R"({"answer":[{"cut":false,"path":"src/api/CLAUDE.md","text":"API rules\n"}]})");

  // An unknown workspace id is no error for these two commands: one answers null, the other an
  // empty list. The settings commands below answer the same situation with an error.
  EXPECT_EQ(e.run("workspace_instructions", {{"workspaceId", "ws-0000000000000000"}}).dump(), R"({"answer":null})");
  EXPECT_EQ(e.run("workspace_nested_instructions",
                  {{"workspaceId", "ws-0000000000000000"}, {"kind", "fs.read"}, {"args", {{"path", "src/a"}}}})
                .dump(),
            R"({"answer":[]})");
}

namespace {

// The hash helper works on files, so the text goes through one. The expected key is then made by
// the same tool as the digest of the settings file.
std::string sha256_of_text(const std::string& text) {
  TempDir t;
  write_file(t / "x", text);
  return sha256sum(t / "x");
}

// Keeps the order of the notices, so the comparisons below check their order as well as their
// kinds.
std::vector<std::string> kinds(const V& notices) {
  std::vector<std::string> out;
  for (auto& n : notices) out.push_back(n["kind"]);
  return out;
}

}  // namespace

TEST(FolderSettingsCommands, SetCheckWritesTheSealedLocalFile) {
  Env e;
  fs::path p = e.home / "proj";
  std::string id = e.open(p);
  EXPECT_EQ(e.run("workspaces_set_check", {{"id", id}, {"on", false}}).dump(), R"({"answer":null})");

  fs::path file = p / ".pellora/settings.local.json";
  // Only `check` was set, yet a new file also gets the version and a permissions block with mode
  // `ask` and no rules. The comparison is byte for byte because the recorded digest covers the
  // exact bytes.
  EXPECT_EQ(read_file(file),
            "{\n  \"version\": 1,\n  \"permissions\": {\n    \"mode\": \"ask\",\n    \"allow\": []\n  },\n"
            "  \"check\": false\n}\n");
  EXPECT_EQ(read_file(p / ".pellora/.gitignore"), "settings.local.json\n");
  auto records = V::parse(read_file(e.pellora / "state/folders.json"));
  // The record is keyed by the hash of the canonical path. Without `canonical` the key would
  // differ wherever the temporary folder is reached through a symbolic link.
  auto key = sha256_of_text(fs::canonical(p).string());
  ASSERT_TRUE(records["folders"].contains(key)) << records.dump();
  // This is the seal: the digest kept outside the project must equal that of the file inside it. A
  // later edit by hand breaks the match.
  EXPECT_EQ(records["folders"][key]["local_sha256"], sha256sum(file));
  EXPECT_EQ(records["folders"][key]["path"], fs::canonical(p).string());

  auto resolved = e.run("local_config_resolve", {{"workspaceId", id}});
  EXPECT_EQ(resolved["answer"]["settings"]["check"], false);
  // The source is `local` although no mode was asked for, since the new file states `ask` itself.
  EXPECT_EQ(resolved["answer"]["settings"]["mode_source"], "local");
  EXPECT_EQ(resolved["answer"]["notices"], V::array());

  EXPECT_EQ(e.run("workspaces_set_check", {{"id", "ws-0123456789abcdef"}, {"on", true}}).dump(),
            R"({"error":"that folder is no longer open in Pellora"})");
}

TEST(FolderSettingsCommands, HandEditedFileIsCaughtThenKeptOrReset) {
  Env e;
  fs::path p = e.home / "proj";
  std::string id = e.open(p);
  fs::path file = p / ".pellora/settings.local.json";
  ASSERT_EQ(e.run("workspaces_set_check", {{"id", id}, {"on", true}}).dump(), R"({"answer":null})");
  // A skill in the project, never seen: its notice sorts after the settings' one.
  write_file(p / ".pellora/skills/deploy/SKILL.md", "---\nname: deploy\ndescription: ships it\n---\n");

  // The edit changes both a permission and `check`, to show that the two are treated differently
  // once the seal is broken.
  std::string edited = "{\"permissions\": {\"mode\": \"workspace\", \"allow\": [\"cmd.run: rm *\"]}, \"check\": false}\n";
  write_file(file, edited);
  auto r = e.run("local_config_resolve", {{"workspaceId", id}})["answer"];
  // The outer list joins the notices about settings and skills, while the one inside `settings`
  // holds only its own. The extra parentheses keep the macro from splitting its arguments at the
  // comma in the braces.
  EXPECT_EQ(kinds(r["notices"]), (std::vector<std::string>{"local_settings_changed", "new_project_skills"}));
  EXPECT_EQ(kinds(r["settings"]["notices"]), (std::vector<std::string>{"local_settings_changed"}));
  // The edited mode and allow rule are held back, so the mode is `ask` with an empty list. `check`
  // was stored as true and now reads false, so that part of the edited file still counts.
  EXPECT_EQ(r["settings"]["mode"], "ask");
  EXPECT_EQ(r["settings"]["allow"], V::array());
  EXPECT_EQ(r["settings"]["check"], false);
  EXPECT_EQ(r["settings"]["refused"][0].dump(),
            R"({"file":"ws:.pellora/settings.local.json","key":"permissions","reason":"unsealed"})");
  // A successful `workspaces_set_check` records a new digest. Allowing it here would seal the
  // edited permissions without anybody having answered the notice.
  EXPECT_EQ(e.run("workspaces_set_check", {{"id", id}, {"on", true}})["error"],
            "this folder's permission settings changed outside Pellora: keep or reset them first");

  // Turning the new skill off fails while the file is unsealed, and nothing is marked seen.
  EXPECT_EQ(e.run("local_config_answer", {{"workspaceId", id}, {"answer", "disable_skills"}, {"handles", {"deploy"}}})["error"],
            "this folder's permission settings changed outside Pellora: keep or reset them first");
  // Index 1 is the skills notice, as the settings notice is still first. `deploy` being listed
  // again shows that the failed answer left no trace.
  EXPECT_EQ(e.run("local_config_resolve", {{"workspaceId", id}})["answer"]["notices"][1]["handles"], V::array({"deploy"}));

  // Keeping accepts the file as it stands: its bytes stay the same, and the mode and rule held
  // back above now take effect.
  EXPECT_EQ(e.run("local_config_answer", {{"workspaceId", id}, {"answer", "keep_local"}}).dump(), R"({"answer":null})");
  EXPECT_EQ(read_file(file), edited);
  r = e.run("local_config_resolve", {{"workspaceId", id}})["answer"];
  EXPECT_EQ(kinds(r["notices"]), (std::vector<std::string>{"new_project_skills"}));
  EXPECT_EQ(r["settings"]["mode"], "workspace");
  EXPECT_EQ(r["settings"]["allow"], V::array({"cmd.run: rm *"}));

  // A second edit breaks the seal again, since keeping covered only the earlier bytes.
  write_file(file, "{\"permissions\": {\"mode\": \"workspace\"}, \"check\": false}\n");
  EXPECT_EQ(e.run("local_config_answer", {{"workspaceId", id}, {"answer", "reset_local"}}).dump(), R"({"answer":null})");
  // Resetting removes the whole permissions block and keeps `check`. No version is added to a file
  // that had none.
  EXPECT_EQ(read_file(file), "{\n  \"check\": false\n}\n");
  r = e.run("local_config_resolve", {{"workspaceId", id}})["answer"];
  EXPECT_EQ(kinds(r["notices"]), (std::vector<std::string>{"new_project_skills"}));
  EXPECT_EQ(r["settings"]["check"], false);

  // Answers are matched with regard to case.
  EXPECT_EQ(e.run("local_config_answer", {{"workspaceId", id}, {"answer", "Keep_local"}})["error"],
            "Keep_local: not an answer to a local config notice");
  EXPECT_EQ(e.run("local_config_answer", {{"workspaceId", "ws-0123456789abcdef"}, {"answer", "keep_local"}})["error"],
            "that folder is no longer open in Pellora");
  // The project sets no allow rules: nothing to accept, nothing written.
  std::string records = read_file(e.pellora / "state/folders.json");
  EXPECT_EQ(e.run("local_config_answer", {{"workspaceId", id}, {"answer", "accept_project_rules"}}).dump(),
            R"({"answer":null})");
  // The whole text is compared, so even a refreshed `at` in the record would fail the test.
  EXPECT_EQ(read_file(e.pellora / "state/folders.json"), records);
}

TEST(FolderSettingsCommands, SkillsOfEverySourceAndTheirNotice) {
  Env e;
  fs::path p = e.home / "proj";
  auto skill = [](const fs::path& dir, const std::string& name) {
    write_file(dir / name / "SKILL.md", "---\nname: " + name + "\ndescription: " + name + " things\n---\nDo it.\n");
  };
  // `deploy` exists in both project folders to force a clash between them, and `help` carries the
  // name of a command passed in `args`.
  skill(p / ".pellora/skills", "deploy");
  skill(p / ".claude/skills", "lint");
  skill(p / ".claude/skills", "deploy");
  skill(e.pellora / "skills", "notes");
  skill(e.pellora / "skills", "help");
  std::string id = e.open(p);
  // The second organization entry has no handle. It must be dropped silently, showing up neither
  // among the skills nor among the refusals.
  V args = {{"workspaceId", id},
            {"policy", {{"skill_sources", {"project", "user", "org"}}}},
            {"orgSkills", V::array({V{{"handle", "brief"}, {"version", "2"}}, V{{"description", "no handle"}}})},
            {"commands", {"help"}}};
  auto r = e.run("local_config_resolve", args)["answer"];
  std::vector<std::string> paths;
  for (auto& s : r["skills"]) paths.push_back(s["path"]);
  // The order shows precedence: organization, then the project's `.pellora`, then its `.claude`,
  // then the home folder.
  EXPECT_EQ(paths, (std::vector<std::string>{"org:brief", "ws:.pellora/skills/deploy", "ws:.claude/skills/lint",
                                             "home:skills/notes"}));
  // A shadowed skill names the winner in `by`. A clash with a command has no winning skill, so
  // `by` is null.
  EXPECT_EQ(r["refused"].dump(),
            R"([{"path":"home:skills/help","reason":"command_clash","by":null},)"
            R"({"path":"ws:.claude/skills/deploy","reason":"shadowed","by":"ws:.pellora/skills/deploy"}])");
  // Only project skills that were accepted are announced; those of the organization and the home
  // folder are not.
  EXPECT_EQ(r["notices"].dump(), R"([{"kind":"new_project_skills","handles":["deploy","lint"]}])");
  EXPECT_EQ(r["home"]["home"], e.pellora.string());

  EXPECT_EQ(e.run("local_config_answer", {{"workspaceId", id}, {"answer", "disable_skills"}, {"handles", {"lint"}}})
                .dump(),
            R"({"answer":null})");
  // Turning a skill off is stored in the project's local settings file, which this answer creates
  // here.
  auto local = V::parse(read_file(p / ".pellora/settings.local.json"));
  EXPECT_EQ(local["skills"]["disabled"], V::array({"lint"}));
  EXPECT_EQ(e.run("local_config_answer", {{"workspaceId", id}, {"answer", "skills_seen"}, {"handles", {"deploy"}}})
                .dump(),
            R"({"answer":null})");
  r = e.run("local_config_resolve", args)["answer"];
  // `lint` was turned off and `deploy` marked seen, so no handle is left to announce.
  EXPECT_EQ(r["notices"], V::array());
  EXPECT_EQ(r["settings"]["disabled_skills"], V::array({"lint"}));
  EXPECT_EQ(r["refused"][2].dump(), R"({"path":"ws:.claude/skills/lint","reason":"disabled","by":null})");

  // An organization policy turning the user source off.
  args["policy"] = {{"skill_sources", {"project"}}};
  r = e.run("local_config_resolve", args)["answer"];
  // `brief` and `notes` fall to the policy and `lint` is disabled, which leaves only `deploy`.
  EXPECT_EQ(r["skills"].size(), 1u);
  // A number is not a valid `max_mode`. `rfind` from position 0 tests for a prefix, so the rest of
  // the message is left open.
  EXPECT_EQ(e.run("local_config_resolve", {{"workspaceId", id}, {"policy", {{"max_mode", 3}}}})["error"]
                .get<std::string>()
                .rfind("policy: ", 0),
            0u);
}

// No source gives a per-user home folder: HOME and PELLORA_HOME unset, and a
// user namespace whose user has no passwd entry. Changes then stay in the
// recent-folders entry, the older place.
TEST(FolderSettingsCommands, WithoutAHomeFolderTheRecentEntryKeepsTheValues) {
  TempDir t;
  std::map<std::string, std::string> env = {
      {"XDG_CONFIG_HOME", (t / "config").string()}, {"HOME", ""}, {"PELLORA_HOME", ""}};
  // bwrap applies its mounts in order, so the empty passwd file must come after the bind of the
  // root to lie on top of it. User 4242 then has no entry to take a home folder from.
  std::vector<std::string> no_passwd = {"bwrap", "--dev-bind", "/", "/", "--unshare-user", "--uid", "4242",
                                        "--ro-bind", "/dev/null", "/etc/passwd"};
  auto run = [&](const std::string& name, const V& args) { return call(name, args, env, no_passwd).last(); };
  // Only a machine where bwrap cannot make the namespace skips; any other
  // failure to open the folder is this test's failure.
  if (auto why = cannot_run(no_passwd)) GTEST_SKIP() << "no user namespace for bwrap: " << *why;
  fs::path p = t / "proj";
  fs::create_directories(p);
  // The whole call is kept, not just its last value, so that a failure can also show the error
  // output.
  auto open_call = call("workspaces_open", {{"path", p.string()}}, env, no_passwd);
  auto opened = open_call.last();
  ASSERT_TRUE(opened.contains("answer")) << opened.dump() << "\n" << open_call.stderr_text;
  std::string id = opened["answer"]["id"];

  EXPECT_EQ(run("workspaces_set_check", {{"id", id}, {"on", false}}).dump(), R"({"answer":null})");
  auto list = V::parse(read_file(t / "config/ai.vantorel.pellora/workspaces.json"));
  EXPECT_EQ(list[0]["check"], false);
  // With no home folder there is nowhere to record a seal, and the project gets no settings file
  // either.
  EXPECT_FALSE(fs::exists(p / ".pellora"));

  auto r = run("local_config_resolve", {{"workspaceId", id}})["answer"];
  EXPECT_EQ(r["home"].dump(), R"({"error":"no_home"})");
  EXPECT_EQ(r["settings"]["check"], false);
  EXPECT_EQ(r["settings"]["mode_source"], "legacy");
  // Seen skills are kept in the records below the home folder. Unlike `check`, they have no older
  // place to go, so the answer is an error.
  EXPECT_EQ(run("local_config_answer", {{"workspaceId", id}, {"answer", "skills_seen"}})["error"],
            "this computer has no Pellora home folder");
}
