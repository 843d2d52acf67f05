// skill.read and skill.run through pellora-call client_call, on a real project
// folder with its own skill, the real gate and the real runner.
#include <gtest/gtest.h>

#include "support/support.hpp"

using testing_support::calls;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_executable;
using testing_support::write_file;
namespace fs = std::filesystem;
using V = platform::Value;

namespace {

// Both written as SKILL.md and compared whole in the read test, so the front matter has to come
// back as part of the text.
const std::string HELLO_MD = "---\nname: hello\ndescription: Says hello.\n---\nRun scripts/run.sh with a name.\n";

// A temporary home with one project folder that holds one skill, already opened as a workspace.
// `t` is declared first because the paths below are built from it, and it is destroyed last.
struct Project {
  TempDir t;
  fs::path home = t / "home", folder = t / "home/proj", skill = t / "home/proj/.pellora/skills/hello";
  fs::path user_skills = t / "home/.pellora/skills";
  std::string id;

  // The constructor and answers() pass the same environment, which is how the workspace id from
  // the first harness run still means something to the later ones.
  std::map<std::string, std::string> vars() const {
    auto env = testing_support::home_env(t.path());
    env["TMPDIR"] = (t / "tmp").string();
    return env;
  }
  Project() {
    // vars() names this folder as TMPDIR, so it is made before the first harness run.
    fs::create_directories(t / "tmp");
    write_file(skill / "SKILL.md", HELLO_MD);
    // Prints its argument, two environment variables and the working folder, one per line; the
    // fully free test compares all four lines.
    write_executable(skill / "scripts/run.sh",
               "echo \"hello $1\"\necho \"dir=$PELLORA_SKILL_DIR\"\necho \"ws=$PELLORA_WORKSPACE\"\necho \"cwd=$(pwd)\"\n");
    auto r = testing_support::call("workspaces_open", {{"path", folder.string()}}, vars()).last();
    // An ASSERT_ macro can't be used in a constructor, so a failed open is only recorded here and
    // the next line runs anyway.
    EXPECT_TRUE(r.contains("answer")) << r.dump();
    id = r["answer"]["id"];
  }
  // Builds a line and runs nothing. The session is the one free() switches, so a free() line
  // placed earlier in a run covers these calls. `consent` is left out entirely when not given,
  // which is how a test gets the ask card.
  V call(const std::string& kind, const V& args, std::optional<std::string> consent = std::nullopt) const {
    V a = {{"workspaceId", id}, {"sessionId", "s1"}, {"kind", kind}, {"args", args}, {"onOutput", "__CHANNEL__:7"}};
    if (consent) a["consent"] = *consent;
    return {{"cmd", "client_call"}, {"args", a}};
  }
  V free() const { return {{"cmd", "permissions_set_free"}, {"args", {{"sessionId", "s1"}, {"on", true}}}}; }
  // Runs all lines in one harness run and drops the channel output, so that answer i belongs to
  // line i however much a script prints.
  std::vector<V> answers(const std::vector<V>& lines) const {
    std::vector<V> out;
    // The loop binds to a member of the temporary result, which keeps the whole result alive until
    // the loop ends.
    for (auto& l : calls(lines, vars()).lines)
      if (!l.contains("channel")) out.push_back(l);
    return out;
  }
  V one(const V& line) const { return answers({line}).at(0); }
};

V run_of(const std::string& script, const V& args = V::array({"Ada"})) {
  return {{"source", "project"}, {"handle", "hello"}, {"script", script}, {"args", args}};
}

// A client_call that is turned down still answers: its error sits inside "answer", not at the top
// level where the harness puts argument errors.
std::string error_of(const V& answer) { return answer["answer"]["error"]["message"]; }

}  // namespace

TEST(SkillCall, FullyFreeRunsWithTheSkillAndWorkspaceFolders) {
  Project p;
  fs::create_directories(p.folder / "sub");
  V args = run_of("scripts/run.sh");
  // Relative to the workspace folder: the script must report root + "/sub" as its cwd, while
  // PELLORA_WORKSPACE stays the root itself.
  args["cwd"] = "sub";
  // Free mode must be set before the run it covers, so the run's answer is a[1].
  auto a = p.answers({p.free(), p.call("skill.run", args)});
  ASSERT_EQ(a.size(), 2u);
  const V& v = a[1]["answer"]["value"];
  ASSERT_TRUE(v.is_object()) << a[1].dump();
  const std::string root = fs::canonical(p.folder).string();
  EXPECT_EQ(v["output"], "hello Ada\ndir=" + fs::canonical(p.skill).string() + "\nws=" + root + "\ncwd=" + root +
                             "/sub\n");
  // The reported script path is relative to the skill's folder even though the script ran in
  // "sub".
  EXPECT_EQ(v["argv"].dump(), R"(["bash","scripts/run.sh","Ada"])");
  EXPECT_EQ(v["approval"], "free");
  EXPECT_FALSE(v.contains("secrets_needed"));
}

TEST(SkillCall, AskModeGivesACardWithTheArgvThenOnceRuns) {
  Project p;
  const V args = run_of("scripts/run.sh");
  // The same call twice in one run, without consent and then with it; no free() line, or the first
  // would run instead of asking.
  auto a = p.answers({p.call("skill.run", args), p.call("skill.run", args, "once")});
  ASSERT_EQ(a.size(), 2u);
  const V& card = a[0]["answer"]["error"];
  EXPECT_EQ(card["kind"], "ask") << a[0].dump();
  EXPECT_EQ(card["argv"].dump(), R"(["bash","scripts/run.sh","Ada"])");
  EXPECT_EQ(card["handle"], "hello");
  EXPECT_EQ(card["source"], "project");
  // Source, handle, script and arguments in one line: "project" + ":" + "hello" + "/" +
  // "scripts/run.sh" + " Ada".
  EXPECT_EQ(card["subject"], "project:hello/scripts/run.sh Ada");
  EXPECT_FALSE(card.contains("version"));
  EXPECT_EQ(a[1]["answer"]["value"]["approval"], "user") << a[1].dump();
  EXPECT_TRUE(a[1]["answer"]["value"]["stdout"].get<std::string>().starts_with("hello Ada\n"));

  // "version" answers an organization skill's card, never a run card.
  auto b = p.answers({p.call("skill.run", args, "version")});
  EXPECT_EQ(b[0]["answer"]["error"]["kind"], "ask") << b[0].dump();
}

TEST(SkillCall, RefusalsAndFailures) {
  Project p;
  TempDir outside;
  write_file(outside / "evil.sh", "echo escaped\n");
  // The link's own path is inside the skill but its target is in another temporary folder. Both
  // skill.run and skill.read are tried on it below.
  fs::create_symlink(outside / "evil.sh", p.skill / "scripts/out.sh");
  write_file(p.user_skills / "mine/SKILL.md", "---\nname: mine\ndescription: Mine.\n---\n");
  // Its case expects the runner to find no pwsh, so it fails on a computer where one is found.
  write_file(p.skill / "scripts/x.ps1", "Write-Output hi\n");
  write_file(p.skill / "scripts/build.cmd", "echo hi\n");
  write_file(p.skill / "scripts/tool.ts", "console.log(1)\n");
  write_file(p.folder / "notes.txt", "a file\n");
  V in_file = run_of("scripts/run.sh");
  in_file["cwd"] = "notes.txt";

  V many = V::array();
  // One more than the 64 allowed.
  for (int i = 0; i < 65; ++i) many.push_back("x");
  // The two strings hold 7999 + 1 = 8000 characters, which is not over the limit by itself; the
  // refusal shows that something between them, such as a joining space, is counted too.
  V long_args = V::array({std::string(7999, 'a'), "b"});
  struct Case {
    V line;
    std::string kind, message;
  };
  // Messages are compared whole. "refused" goes with bad arguments, unknown skills and reads that
  // aren't allowed; "failed" with trouble over the script, its interpreter or its cwd. The handle
  // "He--llo" comes back as "he--llo", so it is lower-cased before it is judged.
  const std::vector<Case> cases = {
      {p.call("skill.run", run_of("scripts/run.sh", many)), "refused", "at most 64 arguments"},
      {p.call("skill.run", run_of("scripts/run.sh", long_args)), "refused", "the arguments are over 8000 characters"},
      {p.call("skill.run", run_of("scripts/run.sh", V::array({1}))), "refused", "args is a list of strings"},
      {p.call("skill.run", run_of("run.sh")), "failed", "not_a_script: run.sh: only files under scripts/ run"},
      {p.call("skill.run", run_of("scripts/x.ps1")), "failed",
       "interpreter_missing: scripts/x.ps1 needs one of pwsh installed on this computer"},
      {p.call("skill.run", run_of("scripts/build.cmd")), "failed",
       "windows_only: scripts/build.cmd runs only on Windows; the skill could add a .sh or .py script"},
      {p.call("skill.run", run_of("scripts/tool.ts")), "failed",
       "no_interpreter: scripts/tool.ts has no interpreter; the skill must declare one (metadata.pellora-interpreters)"},
      {p.call("skill.run", in_file), "failed", "notes.txt: not a folder"},
      // A script whose link leads out of the skill is not one of its files.
      {p.call("skill.run", run_of("scripts/out.sh")), "failed", "not_a_script: scripts/out.sh is not a file of /hello"},
      {p.call("skill.run", {{"source", "team"}, {"handle", "hello"}, {"script", "scripts/run.sh"}}), "refused",
       "a skill's source is project, user or org"},
      {p.call("skill.run", {{"source", "project"}, {"handle", "He--llo"}, {"script", "scripts/run.sh"}}), "refused",
       "he--llo: not a skill's name"},
      {p.call("skill.run", {{"source", "org"}, {"handle", "hello"}, {"script", "scripts/run.sh"}}), "refused",
       "an org skill's script runs at a version: `version` is missing"},
      {p.call("skill.run", {{"source", "project"}, {"handle", "nope"}, {"script", "scripts/run.sh"}}), "refused",
       "/nope is not a skill of this folder or of your Pellora home"},
      {p.call("skill.read", {{"source", "project"}, {"handle", "mine"}}), "refused",
       "/mine here is a user skill, not a project one"},
      {p.call("skill.read", {{"source", "org"}, {"handle", "hello"}}), "refused",
       "an organization's skill is read through the Hub, not on this computer"},
      {p.call("skill.read", {{"source", "project"}, {"handle", "hello"}, {"file", ".env"}}), "refused",
       ".env: a secret's file is never read"},
      {p.call("skill.read", {{"source", "project"}, {"handle", "hello"}, {"file", "scripts/out.sh"}}), "refused",
       "scripts/out.sh: not a file of /hello"},
  };
  std::vector<V> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  // Put in front after the cases are collected, so case i is answered at a[i + 1]. Without it a
  // run could answer with an ask card instead of the failure its case is about.
  lines.insert(lines.begin(), p.free());
  auto a = p.answers(lines);
  ASSERT_EQ(a.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(a[i + 1]["answer"]["error"]["kind"], cases[i].kind) << a[i + 1].dump();
    EXPECT_EQ(error_of(a[i + 1]), cases[i].message);
  }
}

// No free() and no consent here: reading a skill needs neither. "/Hello" must find "hello", so the
// leading slash and the case of a handle don't matter.
TEST(SkillCall, ReadGivesTheTextAndTheUiGetsTheFileList) {
  Project p;
  auto a = p.answers({p.call("skill.read", {{"source", "project"}, {"handle", "/Hello"}}),
                      p.call("skill.read", {{"source", "project"}, {"handle", "hello"}, {"file", "scripts/run.sh"}}),
                      {{"cmd", "local_skill_text"}, {"args", {{"workspaceId", p.id}, {"handle", "/hello"}}}}});
  ASSERT_EQ(a.size(), 3u);
  // The whole value is compared, so an added key fails the test as much as a wrong one.
  EXPECT_EQ(a[0]["answer"]["value"].dump(),
            V({{"cut", false}, {"size", HELLO_MD.size()}, {"text", HELLO_MD}}).dump());
  EXPECT_TRUE(a[1]["answer"]["value"]["text"].get<std::string>().starts_with("echo \"hello $1\""));
  // local_skill_text is a command of its own, so its fields sit directly in "answer", without the
  // "value" that client_call wraps around a result.
  EXPECT_EQ(a[2]["answer"].dump(), V({{"cut", false},
                                      {"files", {"SKILL.md", "scripts/run.sh"}},
                                      {"handle", "hello"},
                                      {"source", "project"},
                                      {"text", HELLO_MD}})
                                       .dump());
}
