// Interpreter choice as tables, and the one probe through a shell, with real
// processes: a shell that counts its starts and one that never answers.
#include "skills/skill_launch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "support/support.hpp"

using skill_launch::Failure;
using testing_support::read_file;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// Answers from the given set alone, so the table does not depend on what this computer has
// installed. The set is captured by value because the returned function outlives the parameter.
skill_launch::Available only(std::set<std::string> programs) {
  return [programs](const std::string& p) { return programs.contains(p); };
}

}  // namespace

// Each row is launched with the single argument "a", so its place in argv shows that the caller's
// arguments come after the script.
TEST(SkillLaunch, InterpretersAsATable) {
  const std::map<std::string, std::string> none;
  // The first four fields are input. An empty `how` means that only `fault` is compared; otherwise
  // only `how` and `argv` are.
  struct Case {
    std::string script, head;
    // Keyed by extension with its dot, as in ".py".
    std::map<std::string, std::string> declared;
    std::set<std::string> have;
    std::string how;  // empty: the failure below
    Words argv;
    // Holds a code and, for interpreter_missing, the programs that would have done, in order of
    // preference.
    Failure fault;
  };
  // Has both python3 and python, and both bash and sh, so rows using it also fix which one is
  // preferred; rows with a smaller set show the fallback.
  const std::set<std::string> all = {"python3", "python", "uv", "node", "tsx", "bash", "sh", "pwsh"};
  // A script without an extension is decided by its #! line: "#!/bin/sh -e" gives sh with the flag
  // dropped, and env with -S gives node, but env followed by a full path gives no_interpreter. A
  // .ts file has no default even though tsx is at hand. Paths must lie under scripts/, use forward
  // slashes and have no "." or ".." part, or they are not_a_script.
  const std::vector<Case> cases = {
      {"scripts/run.py", "", none, all, "extension", {"python3", "<script>", "a"}, {}},
      {"scripts/run.py", "", none, {"python"}, "extension", {"python", "<script>", "a"}, {}},
      {"scripts/run.py", "", none, {}, "", {}, {"interpreter_missing", {"python3", "python"}}},
      // A declaration wins over the extension and over the #! line.
      {"scripts/run.py", "#!/usr/bin/env node", {{".py", "uv"}}, all, "declared",
       {"uv", "run", "--script", "<script>", "a"}, {}},
      {"scripts/tool.ts", "#!/usr/bin/env node", {{".ts", "tsx"}}, all, "declared", {"tsx", "<script>", "a"}, {}},
      // The extension wins over the #! line.
      {"scripts/x.SH", "#!/usr/bin/env python3", none, all, "extension", {"bash", "<script>", "a"}, {}},
      {"scripts/x.sh", "", none, {"sh"}, "extension", {"sh", "<script>", "a"}, {}},
      {"scripts/x.sh", "", none, {}, "", {}, {"interpreter_missing", {"bash", "sh"}}},
      {"scripts/tool.ts", "", none, all, "", {}, {"no_interpreter", {}}},
      {"scripts/go", "#!/usr/bin/env -S node --flag", none, all, "shebang", {"node", "<script>", "a"}, {}},
      {"scripts/go", "#!/bin/sh -e", none, all, "shebang", {"sh", "<script>", "a"}, {}},
      {"scripts/go", "#!/usr/bin/env /usr/bin/python3", none, all, "", {}, {"no_interpreter", {}}},
      {"scripts/build.cmd", "", none, all, "", {}, {"windows_only", {}}},
      {"scripts/build.bat", "", none, all, "", {}, {"windows_only", {}}},
      {"scripts/x.ps1", "", none, all, "extension",
       {"pwsh", "-NoLogo", "-NoProfile", "-NonInteractive", "-File", "<script>", "a"}, {}},
      {"scripts/x.ps1", "", none, {}, "", {}, {"interpreter_missing", {"pwsh"}}},
      {"SKILL.md", "", none, all, "", {}, {"not_a_script", {}}},
      {"scripts/../x.py", "", none, all, "", {}, {"not_a_script", {}}},
      {"scripts/./x.py", "", none, all, "", {}, {"not_a_script", {}}},
      {"scripts/", "", none, all, "", {}, {"not_a_script", {}}},
      {"other/x.py", "", none, all, "", {}, {"not_a_script", {}}},
      {"scripts\\x.py", "", none, all, "", {}, {"not_a_script", {}}},
  };
  for (const auto& c : cases) {
    auto got = skill_launch::launch(skill_launch::PLATFORM, c.script, c.head, c.declared, only(c.have), {"a"});
    if (c.how.empty()) {
      // An ASSERT, because reading error() from a result that holds a value is not allowed; the
      // other branch guards its reads of the value the same way.
      ASSERT_FALSE(got.has_value()) << c.script;
      EXPECT_EQ(got.error(), c.fault) << c.script << " " << c.head;
    } else {
      ASSERT_TRUE(got.has_value()) << c.script << " " << got.error().code;
      EXPECT_EQ(got->how, c.how) << c.script;
      EXPECT_EQ(got->argv, c.argv) << c.script;
    }
  }
}

TEST(SkillLaunch, NamesExtensionsAndShebangs) {
  // The order counts here as well as the names, so adding a program to the table means changing
  // this list.
  EXPECT_EQ(skill_launch::program_names(skill_launch::PLATFORM),
            (Words{"python3", "python", "uv", "node", "tsx", "bun", "bash", "sh", "zsh", "pwsh", "ruby", "perl"}));
  // The extension is lower-cased and starts at the last dot of the last path part: "a.tar.gz"
  // gives ".gz", while the dot in the folder of "d.x/f" does not count. A name that merely begins
  // with a dot has none.
  for (auto [path, ext] : std::vector<std::pair<std::string, std::string>>{
           {"scripts/run.PY", ".py"}, {"a.tar.gz", ".gz"}, {"x.", "."}, {".bashrc", ""}, {"Makefile", ""}, {"d.x/f", ""}})
    EXPECT_EQ(skill_launch::extension(path), ext) << path;
  // A version is dropped only when it is python 3 with digits: python3.12 becomes python, but
  // python2 and python3.x give nothing. value_or lets an empty expectation stand for no result.
  for (auto [head, name] : std::vector<std::pair<std::string, std::string>>{{"#!/usr/bin/python3.12", "python"},
                                                                              {"#!/usr/bin/env nodejs", "node"},
                                                                              {"#!/usr/bin/python2", ""},
                                                                              {"#!/usr/bin/python3.x", ""},
                                                                              {"#!", ""},
                                                                              {"", ""},
                                                                              {"#!/usr/bin/env", ""},
                                                                              {"# just a comment", ""}})
    EXPECT_EQ(skill_launch::shebang(head).value_or(""), name) << head;
}

TEST(SkillLaunch, OneProbeAnswersEveryLaterCall) {
  TempDir t;
  const fs::path starts = t / "starts";
  // Every shell start adds one "x" line to the starts file, so the file's content is the count of
  // probes.
  skill_launch::Found found(
      [&](std::string_view line) {
        commands::Command c;
        c.program = "/bin/sh";
        // The mark goes to a file and not to standard output, where it would mix with the probe's
        // own answer.
        c.args = {"-c", "echo x >> '" + starts.string() + "'; " + std::string(line)};
        return c;
      },
      skill_launch::PROBE_LIMIT_S);
  EXPECT_TRUE(found.available("sh"));
  EXPECT_EQ(read_file(starts), "x\n");
  EXPECT_TRUE(found.available("sh"));
  // pwsh belongs to the probed table, so the first probe already settled that it is absent. This
  // expects a computer without pwsh.
  EXPECT_FALSE(found.available("pwsh"));
  EXPECT_EQ(read_file(starts), "x\n") << "the second question costs no shell start";
  // A name outside the table: the table is probed again, then the name alone, once.
  EXPECT_FALSE(found.available("no-such-program-here"));
  EXPECT_FALSE(found.available("no-such-program-here"));
  // One start from the first question, then two for the unknown name: the table again and the name
  // alone. Asking for that name a second time adds none.
  EXPECT_EQ(read_file(starts), "x\nx\nx\n");
  // Names that are not plain words never reach the line.
  EXPECT_TRUE(skill_launch::look_up({"sh;", "$(touch x)", ""}, commands::free_shell).found.empty());
}

TEST(SkillLaunch, AProbeThatNeverAnswersIsStoppedAndNotKept) {
  TempDir t;
  const fs::path starts = t / "starts";
  // Captured by reference, so clearing it below changes what the next probe runs while `found`
  // stays the same object.
  bool hang = true;
  // A login profile that waits for input: the probe's shell never ends by itself.
  skill_launch::Found found(
      [&](std::string_view line) {
        commands::Command c;
        c.program = "/bin/sh";
        // The mark is written before the sleep, so a probe that is stopped still counts as a
        // start.
        c.args = {"-c", "echo x >> '" + starts.string() + "'; " + (hang ? std::string("sleep 60; ") : "") +
                            std::string(line)};
        return c;
      },
      1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(found.available("sh"));
  // The limit given above is 1 second and the sleep lasts 60. Ten seconds leaves room for a slow
  // computer and still proves that the sleep was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Nothing was kept: the next question probes again, and this time it answers.
  hang = false;
  EXPECT_TRUE(found.available("sh"));
  // One line from the stopped probe and one from the probe that answered.
  EXPECT_EQ(read_file(starts), "x\nx\n");
}

// Uses the real shell and the real programs, so it needs both sh and bash where the tests run.
TEST(SkillLaunch, TheLoginShellFindsThisComputersShells) {
  auto got = skill_launch::look_up(skill_launch::program_names(skill_launch::PLATFORM), commands::free_shell);
  EXPECT_TRUE(got.finished);
  // Serves only the failure message below, to show what was found instead.
  std::string all;
  for (const auto& f : got.found) all += f + ",";
  for (const char* name : {"sh", "bash"}) EXPECT_NE(std::ranges::find(got.found, name), got.found.end()) << name << " in " << all;
}
