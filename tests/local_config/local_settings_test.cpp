/*
 * Tests changing, keeping and resetting a project's settings file, which is sealed by a digest
 * recorded for the project under a home folder. A change goes through only when the file still
 * matches its seal or, without one, has no permissions; keep and reset seal what is there. Folder
 * wraps these steps and turns each result into a string, so a scenario is a list of steps with the
 * answers they must give. Separate tests cover rewriting, links and two writers at once.
 */
#include "local_config/local_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "local_config/folder_records.hpp"
#include "support/support.hpp"

using local_files::LocalChange;
using testing_support::read_file;
using testing_support::sha256sum;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// SHA-256 by the system's own tool, independent of the program's digest.
ino_t inode(const fs::path& p) {
  // Gives 0 when stat fails, so a missing file compares as different from an existing one.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

local_config::Legacy legacy(std::string mode, std::vector<std::string> rules, bool check) {
  local_config::Legacy l;
  l.mode = std::move(mode);
  // Rules go in just as given, malformed ones too, since sorting them out is up to the code under
  // test.
  for (auto& r : rules) l.allow.emplace_back(r);
  l.check = check;
  return l;
}

// A fresh home and project for one scenario. tmp is declared first because the paths after it are
// built from it, and it is destroyed last for the same reason.
struct Folder {
  TempDir tmp;
  fs::path home = tmp / "home", project = tmp / "project";
  fs::path dir = project / ".pellora", file = dir / "settings.local.json", ignore = dir / ".gitignore";
  // Makes only the project folder; .pellora is left for the steps to create.
  Folder() { fs::create_directories(project); }

  // Empty both when the project has no record and when its record holds no digest.
  std::optional<std::string> seal() const {
    auto r = local_files::record(home, project);
    return r ? r->local_sha256 : std::nullopt;
  }
  // The existence check comes first, so the digest tool is not run on a missing file. A missing
  // seal compares unequal to every digest.
  bool sealed() const { return fs::exists(file) && seal() == sha256sum(file); }
  // The step's error, or "ok:" and its answer.
  std::string change(const LocalChange& c, const local_config::Legacy& l = {}) const {
    // With the default legacy values a first allow also writes "check": true, which is why that
    // line shows up in scenarios that did not ask for it.
    auto r = local_files::change_local(home, project, l, c);
    // For allow the answer is the rule in its tidied form: cmd.run:pnpm test* comes back with a
    // space after the colon. The other changes answer with an empty text.
    return r ? "ok:" + *r : r.error();
  }
  std::string keep() const {
    auto r = local_files::keep_local(home, project);
    return r ? "ok:" : r.error();
  }
  std::string reset() const {
    auto r = local_files::reset_local(home, project);
    return r ? "ok:" : r.error();
  }
};

const std::string CHANGED = local_files::CHANGED_OUTSIDE;
const std::string RULE_MSG = "a rule is `kind: pattern`, like `cmd.run: pnpm test*`";

}  // namespace

// Each scenario: set the folder up, run its steps (each with the answer it
// must give), then check the file's bytes, its seal against an independent
// digest, the .gitignore and that no lock file is left.
TEST(LocalSettings, Scenarios) {
  struct Step {
    // Gets the Folder as const: a step changes files on disk, not the paths.
    std::function<std::string(const Folder&)> run;
    std::string want;  // "ok:<answer>", an error, or "{file}..." / "{ignore}..." with that path put in
  };
  struct Scenario {
    std::string name;
    std::function<void(Folder&)> setup;
    std::vector<Step> steps;
    std::optional<std::string> file;  // the bytes after, none: no file
    // Whether the recorded digest matches the file's bytes at the end; false as well when there is
    // no file.
    bool sealed;
    std::optional<std::string> ignore;  // the .gitignore after, none: no file
  };
  auto mode_ask = [](const Folder& f) {
    // Brings a rule without a colon along. The move drops it and keeps the other, and the mode
    // asked for wins over the legacy one.
    return f.change(LocalChange::mode("ask"), legacy("workspace", {"cmd.run: pnpm test*", "no colon"}, false));
  };
  // The legacy values here are there to stay unused: a change to skills does not move permissions
  // or check into the file.
  auto disable_lint = [](const Folder& f) { return f.change(LocalChange::disable_skills({"lint"}), legacy("workspace", {"cmd.run: x"}, false)); };
  auto keep = [](const Folder& f) { return f.keep(); };
  auto reset = [](const Folder& f) { return f.reset(); };
  // The rule is captured by value because the step runs long after this call has returned.
  auto allow = [](std::string rule) { return [rule](const Folder& f) { return f.change(LocalChange::allow(rule)); }; };
  const std::string hand = "{\"permissions\": {\"mode\": \"workspace\"}}\n";
  std::vector<Scenario> scenarios = {
      {"first change moves the legacy values",
       [](Folder&) {},
       {{mode_ask, "ok:"}},
       "{\n  \"version\": 1,\n  \"permissions\": {\n    \"mode\": \"ask\",\n    \"allow\": [\n      \"cmd.run: pnpm test*\"\n    ]\n  },\n  \"check\": false\n}\n",
       true,
       "settings.local.json\n"},
      {"first change turning a skill off moves nothing",
       [](Folder&) {},
       {{disable_lint, "ok:"}},
       "{\n  \"version\": 1,\n  \"skills\": {\n    \"disabled\": [\n      \"lint\"\n    ]\n  }\n}\n",
       true,
       "settings.local.json\n"},
      {"hand-written permissions refuse every change until kept",
       [&](Folder& f) { write_file(f.file, hand); },
       {{disable_lint, CHANGED}, {[](const Folder& f) { return f.change(LocalChange::check(true)); }, CHANGED},
        {keep, "ok:"}, {disable_lint, "ok:"}},
       "{\n  \"permissions\": {\n    \"mode\": \"workspace\"\n  },\n  \"skills\": {\n    \"disabled\": [\n      \"lint\"\n    ]\n  }\n}\n",
       true,
       "settings.local.json\n"},
      {"a sealed file edited by hand, same content other spacing",
       [](Folder& f) {
         // Makes a file with a valid seal first, which the next line then replaces by hand.
         f.change(LocalChange::mode("ask"));
         // The seal covers bytes, not meaning, so the same values with other spacing count as a
         // change from outside.
         write_file(f.file, "{\"version\":1,\"permissions\":{\"mode\":\"ask\",\"allow\":[]},\"check\":true}\n");
       },
       {{allow("cmd.run: x"), CHANGED}},
       "{\"version\":1,\"permissions\":{\"mode\":\"ask\",\"allow\":[]},\"check\":true}\n",
       false,
       "settings.local.json\n"},
      {"hand-written without permissions or version gets the legacy values, no version",
       [](Folder& f) { write_file(f.file, "{\"model_tier\": \"light\"}"); },
       {{[](const Folder& f) { return f.change(LocalChange::check(true), legacy("workspace", {"fs.edit:src\\*"}, false)); }, "ok:"}},
       "{\n  \"model_tier\": \"light\",\n  \"permissions\": {\n    \"mode\": \"workspace\",\n    \"allow\": [\n      \"fs.edit: src/*\"\n    ]\n  },\n  \"check\": true\n}\n",
       true,
       "settings.local.json\n"},
      {"an allow rule already listed writes nothing but the .gitignore is still checked",
       [](Folder& f) {
         f.change(LocalChange::allow("cmd.run: pnpm test*"));
         // The rule is already listed, so the step leaves the settings alone, yet it must bring
         // this file back.
         fs::remove(f.ignore);
       },
       {{allow("cmd.run:pnpm test*"), "ok:cmd.run: pnpm test*"},
        {[](const Folder& f) { return f.change(LocalChange::disallow("cmd.run: not there")); }, "ok:"}},
       "{\n  \"version\": 1,\n  \"permissions\": {\n    \"allow\": [\n      \"cmd.run: pnpm test*\"\n    ]\n  },\n  \"check\": true\n}\n",
       true,
       "settings.local.json\n"},
      {"a rule without a colon is refused and nothing is written",
       [](Folder&) {},
       {{allow("git.push origin"), RULE_MSG}, {[](const Folder& f) { return f.change(LocalChange::mode("free")); },
                                               "a folder keeps ask, accept_edits or workspace"}},
       std::nullopt,
       false,
       std::nullopt},
      {"a .gitignore naming the file with CR LF is left as it is",
       [](Folder& f) { write_file(f.ignore, "settings.local.json\r\n"); },
       {{allow("cmd.run: ls"), "ok:cmd.run: ls"}},
       "{\n  \"version\": 1,\n  \"permissions\": {\n    \"allow\": [\n      \"cmd.run: ls\"\n    ]\n  },\n  \"check\": true\n}\n",
       true,
       "settings.local.json\r\n"},
      {"a .gitignore of other lines gets one more, line ends made LF",
       [](Folder& f) { write_file(f.ignore, "node_modules\r\n*.log"); },
       {{[](const Folder& f) { return f.change(LocalChange::check(false)); }, "ok:"}},
       "{\n  \"version\": 1,\n  \"permissions\": {\n    \"allow\": []\n  },\n  \"check\": false\n}\n",
       true,
       "node_modules\n*.log\nsettings.local.json\n"},
      {"a .gitignore too long to read whole is left as it is",
       [](Folder& f) { write_file(f.ignore, std::string(16 * 1024 * 1024 + 1, '#')); },
       {{[](const Folder& f) { return f.change(LocalChange::check(false)); }, "{ignore}: too large"}},
       "{\n  \"version\": 1,\n  \"permissions\": {\n    \"allow\": []\n  },\n  \"check\": false\n}\n",
       true,
       std::string(16 * 1024 * 1024 + 1, '#')},
      {"reset without a file writes an empty object and seals it",
       [](Folder&) {}, {{reset, "ok:"}}, "{}\n", true, std::nullopt},
      {"reset drops the permissions of a hand-edited file and keeps the rest",
       [&](Folder& f) { write_file(f.file, "{\"check\": false, \"permissions\": {\"mode\": \"workspace\"}, \"x\": 1}\n"); },
       {{reset, "ok:"}, {allow("cmd.run: ls"), "ok:cmd.run: ls"}},
       "{\n  \"check\": false,\n  \"x\": 1,\n  \"permissions\": {\n    \"allow\": [\n      \"cmd.run: ls\"\n    ]\n  }\n}\n",
       true,
       "settings.local.json\n"},
      {"reset of a file without permissions seals it as it is",
       [](Folder& f) { write_file(f.file, "{ \"check\": false }"); },
       {{reset, "ok:"}}, "{ \"check\": false }", true, std::nullopt},
      {"keep without a file fails, .pellora was made",
       [](Folder&) {},
       {{keep, "{file}: No such file or directory"}},
       std::nullopt, false, std::nullopt},
      {"a file over the limit",
       [](Folder& f) { write_file(f.file, "{\"a\": \"" + std::string(262145 - 9, 'x') + "\"}"); },
       {{[](const Folder& f) { return f.change(LocalChange::check(false)); }, "{file}: too_large"},
        {reset, "{file}: too_large"}},
       "{\"a\": \"" + std::string(262145 - 9, 'x') + "\"}", false, std::nullopt},
      {"a file that is no JSON object",
       [](Folder& f) { write_file(f.file, "[1]"); },
       {{[](const Folder& f) { return f.change(LocalChange::check(false)); },
         "{file}, isn't a JSON object: fix or remove it first"}},
       "[1]", false, std::nullopt},
  };
  for (auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    // A new folder for each scenario, while the steps within one share it and build on each other.
    Folder f;
    s.setup(f);
    for (auto& step : s.steps) {
      std::string want = step.want;
      // The paths are known only now, because the folder is made in this loop. 6 and 8 are the
      // lengths of the two placeholders.
      if (auto at = want.find("{file}"); at != std::string::npos) want.replace(at, 6, f.file.string());
      if (auto at = want.find("{ignore}"); at != std::string::npos) want.replace(at, 8, f.ignore.string());
      // An error does not have to mean that nothing was written: with a .gitignore too large to
      // read, the settings are already saved and sealed when the answer names that file.
      EXPECT_EQ(step.run(f), want);
    }
    if (s.file) EXPECT_EQ(read_file(f.file), *s.file);
    else EXPECT_FALSE(fs::exists(f.file));
    EXPECT_EQ(f.sealed(), s.sealed);
    if (s.ignore) EXPECT_EQ(read_file(f.ignore), *s.ignore);
    else EXPECT_FALSE(fs::exists(f.ignore));
    EXPECT_FALSE(fs::exists(f.dir / "settings.local.json.lock"));
    // Holds after refused steps too: a rule without a colon leaves .pellora behind but no settings
    // file in it.
    EXPECT_TRUE(fs::is_directory(f.dir));
  }
}

TEST(LocalSettings, UnchangedFilesAreNotRewritten) {
  Folder f;
  ASSERT_EQ(f.change(LocalChange::allow("cmd.run: ls")), "ok:cmd.run: ls");
  // A write puts a new file in the old one's place and so changes the inode number; the same
  // number later means the file was not written.
  auto before = inode(f.file);
  // Blanks after the colon do not count, so this is the rule already listed.
  EXPECT_EQ(f.change(LocalChange::allow("cmd.run:   ls")), "ok:cmd.run: ls");
  EXPECT_EQ(f.change(LocalChange::disallow("cmd.run: other")), "ok:");
  EXPECT_EQ(inode(f.file), before);
  // Blanks around the rule are ignored as well, and this time something is removed, so the file
  // must be replaced.
  EXPECT_EQ(f.change(LocalChange::disallow("  cmd.run: ls ")), "ok:");
  EXPECT_NE(inode(f.file), before);
  EXPECT_TRUE(f.sealed());
}

TEST(LocalSettings, LinksAreNeverWrittenThrough) {
  {
    Folder f;
    fs::create_directories(f.tmp / "elsewhere");
    // The settings folder itself is a link out of the project.
    fs::create_directory_symlink(f.tmp / "elsewhere", f.dir);
    std::string msg = f.dir.string() + ": a link or file out of the folder; Pellora won't write there";
    EXPECT_EQ(f.change(LocalChange::check(false)), msg);
    EXPECT_EQ(f.keep(), msg);
    EXPECT_EQ(f.reset(), msg);
    // Not even a lock or temporary file may turn up at the link's target.
    EXPECT_TRUE(fs::is_empty(f.tmp / "elsewhere"));
  }
  {
    Folder f;
    write_file(f.tmp / "outside.json", "{}");
    fs::create_directories(f.dir);
    // Here the folder is real and the settings file is the link, which gets a message of its own.
    fs::create_symlink(f.tmp / "outside.json", f.file);
    std::string msg = f.file.string() + ": a link; Pellora won't write through it";
    EXPECT_EQ(f.change(LocalChange::check(false)), msg);
    EXPECT_EQ(f.keep(), msg);
    EXPECT_EQ(f.reset(), msg);
    EXPECT_EQ(read_file(f.tmp / "outside.json"), "{}");
    // The refusal comes before the .gitignore is touched.
    EXPECT_FALSE(fs::exists(f.ignore));
  }
  {
    Folder f;
    // An ordinary file in the folder's place is refused with the same message as a link.
    write_file(f.dir, "a file where the folder goes");
    EXPECT_EQ(f.change(LocalChange::check(false)),
              f.dir.string() + ": a link or file out of the folder; Pellora won't write there");
  }
}

// Two writers at once (as two running copies of the program are: neither holds
// the other's in-process lock) only ever see each other's sealed writes, so
// none of them is refused as a change from outside.
TEST(LocalSettings, WritersAtOnceNeverSeeEachOtherAsOutsideEdits) {
  Folder f;
  // Creates and seals the file before the writers start, so both begin from a valid seal.
  ASSERT_EQ(f.change(LocalChange::check(true)), "ok:");
  constexpr int kRounds = 50;
  // One list for each writer, so the threads share no container and need no lock for it.
  std::vector<std::string> failures[2];
  {
    // A jthread joins when destroyed, so both writers are done at the end of this block and the
    // lists can be read.
    std::vector<std::jthread> writers;
    for (int w = 0; w < 2; ++w)
      writers.emplace_back([&f, &failures, w] {
        for (int i = 0; i < kRounds; ++i) {
          // Writer 1 resets in rounds 5, 15, 25, 35 and 45. All other rounds set check to true and
          // false in turn, so the content keeps changing and the seal with it.
          auto got = (w == 1 && i % 10 == 5) ? f.reset() : f.change(LocalChange::check(i % 2 == 0));
          if (got != "ok:") failures[w].push_back(got);
        }
      });
  }
  // Comparing with an empty list prints the messages that came back, not just how many there were.
  EXPECT_EQ(failures[0], std::vector<std::string>{});
  EXPECT_EQ(failures[1], std::vector<std::string>{});
  // The last write and the last seal must belong together, whichever writer came last.
  EXPECT_TRUE(f.sealed());
  EXPECT_FALSE(fs::exists(f.file.string() + ".lock"));
}
