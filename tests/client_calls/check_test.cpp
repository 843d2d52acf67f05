// Project checks found in real folders and run through the runner.
#include "client_calls/check.hpp"

#include <gtest/gtest.h>

#include "client_calls/run_in.hpp"
#include "support/support.hpp"

using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
using V = platform::Value;
using commands::Launcher;

namespace {

// Pins down how a project's check command is chosen and run. The first tests feed small inputs to
// detect, named, quote and script; the later ones lay out folders on disk and ask plan, planned
// and check for the outcome. A command given in the arguments beats what the folders say, and a
// folder's own instruction line beats its detected project files. The last test runs real commands
// through check and run_in, without a sandbox, since both get this Free launcher.
const Launcher FREE{Launcher::Free{}};

// Puts a bar after each item, so the count shows: two commands give "a|b|" and an empty list gives
// "".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += i + "|";
  return out;
}

}  // namespace

// The lock file picks the runner, and plain npm is used when there is none. Lint comes before test
// even where package.json lists test first, as in the first row.
TEST(Check, DetectedFromEachProjectFile) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;
  } cases[] = {
      {{{"package.json", R"({"scripts":{"test":"vitest","lint":"eslint ."}})"}, {"pnpm-lock.yaml", ""}},
       "pnpm run lint|pnpm run test|"},
      {{{"package.json", R"({"scripts":{"test":"echo \"Error: no test specified\""}})"}}, ""},
      {{{"package.json", R"({"scripts":{"typecheck":"tsc","test":"jest"}})"}, {"yarn.lock", ""}},
       "yarn run typecheck|yarn run test|"},
      {{{"package.json", R"({"scripts":{"lint":"x"}})"}, {"bun.lock", ""}}, "bun run lint|"},
      {{{"package.json", R"({"scripts":{"test":"x"}})"}}, "npm run -s test|"},
      {{{"package.json", "{}"}, {"tsconfig.json", "{}"}, {"node_modules/.bin/tsc", ""}}, "node_modules/.bin/tsc --noEmit|"},
      {{{"package.json", "not json"}}, ""},
      {{{"pyproject.toml", "[tool.ruff]\n[tool.pytest]\n"}}, "ruff check .|python -m pytest -q|"},
      {{{"pyproject.toml", "pytest\n"}, {"uv.lock", ""}}, "uv run pytest -q|"},
      {{{"Cargo.toml", "[package]\n"}}, "cargo check --quiet --all-targets|"},
      {{{"README.md", "hi"}}, ""},
  };
  // Each row gets a fresh folder, so a lock file from one row can't change the runner of the next.
  for (const auto& c : cases) {
    TempDir t;
    for (const auto& [name, text] : c.files) write_file(t / name, text);
    EXPECT_EQ(joined(check::detect(t.path())), c.want) << c.files[0].first << " " << c.files[0].second;
  }
}

TEST(Check, NamedLinesQuotesAndScript) {
  struct Case {
    std::string text, want;
    // True when no line names a check at all. That differs from "check: None.", which gives a
    // result holding an empty list.
    bool none = false;
  } cases[] = {
      {"- **check:** `pnpm test`\n", "pnpm test|"},
      {"Check: make check\n", "make check|"},
      {"check: None.\n", ""},
      {"check: N/A\n", ""},
      {"Tests: run `go test ./...` first\n", "go test ./...|"},
      {"Pruebas: `npm test`\n", "npm test|"},
      {"nothing here\n", "", true},
  };
  for (const auto& c : cases) {
    auto got = check::named(c.text);
    EXPECT_EQ(!got, c.none) << c.text;
    if (got) {
      EXPECT_EQ(joined(*got), c.want) << c.text;
    }
  }
  EXPECT_EQ(check::quote("packages/web"), "packages/web");
  EXPECT_EQ(check::quote("my app"), "'my app'");
  // A single quote can't be escaped inside single quotes, so the text closes them, adds \' and
  // opens them again.
  EXPECT_EQ(check::quote("it's"), "'it'\\''s'");
  EXPECT_EQ(check::quote(""), "''");
  // Each command is echoed, then run in a subshell; a failure sets rc to 1 instead of ending the
  // script.
  EXPECT_EQ(check::script({"a 'x'"}), "rc=0; echo '$ a '\\''x'\\'''; (a 'x') || rc=1; exit $rc");
}

TEST(Check, TheNearestFolderWinsAndOffMeansNothing) {
  TempDir t;
  fs::path root = fs::canonical(t.path());
  write_file(root / "package.json", R"({"scripts":{"test":"jest"}})");
  write_file(root / "packages/web/AGENTS.md", "# Web\n- **check:** `pnpm test`\n");
  write_file(root / "packages/web/package.json", R"({"scripts":{"lint":"eslint"}})");
  write_file(root / "my app/Cargo.toml", "");
  write_file(root / "quiet/AGENTS.md", "check: off.\n");
  // The 7 is not a path, and the plan must still come from the string beside it.
  V web = {{"paths", {"packages/web/src/a.ts", 7}}};
  auto plan = std::get<check::Plan>(check::plan(root, web, true));
  EXPECT_EQ(plan.command, "cd packages/web && pnpm test");
  EXPECT_EQ(plan.source, "nearest");
  EXPECT_EQ(plan.cwd, "packages/web");
  EXPECT_EQ(check::planned(root, {{"paths", {"my app/src/main.rs"}}}, true),
            "cd 'my app' && cargo check --quiet --all-targets");
  EXPECT_EQ(check::planned(root, {{"paths", {"top.ts"}}}, true), "npm run -s test");
  EXPECT_EQ(check::planned(root, {{"paths", {"top.ts"}}, {"command", " make t "}}, true), "make t");
  // "off" in the nearest folder ends the search: the root's jest script is not used instead.
  EXPECT_EQ(check::planned(root, {{"paths", {"quiet/x"}}}, true), std::nullopt);
  EXPECT_EQ(check::planned(root, web, false), std::nullopt);
  for (std::string bad : {"../x/y", "/abs/y", "~/y", "a\\b/c"})
    EXPECT_TRUE(std::holds_alternative<check::NoEntries>(check::nearest_of(root, {{"paths", {bad}}}))) << bad;
  auto off = check::check(root, web, false, FREE, nullptr);
  EXPECT_EQ(off->dump(), R"({"ran":false,"reason":"off"})");
  auto none = check::check(root, {{"paths", {"quiet/x"}}}, true, FREE, nullptr);
  EXPECT_EQ(none->dump(), R"({"ran":false,"reason":"none"})");
  // At most three nearest folders.
  for (auto d : {"a", "b", "c", "d"}) write_file(root / d / "Cargo.toml", "");
  EXPECT_EQ(check::nearest(root, {"a/x", "b/x", "c/x", "d/x"}).size(), 3u);
}

TEST(Check, CiReachesTheScriptAndTheJudgedPlanRuns) {
  TempDir t;
  fs::path root = fs::canonical(t.path());
  auto ran = check::check(root, {{"paths", {"x"}}, {"command", "echo CI=$CI"}, {"timeout_s", 30}}, true, FREE, nullptr);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ((*ran)["stdout"], "CI=1\n");
  EXPECT_EQ((*ran)["source"], "instructions");
  EXPECT_EQ((*ran)["ran"], true);
  EXPECT_FALSE(ran->contains("cwd"));
  // What the gate judged runs, though the folder's checks changed since.
  check::Plan judged{"echo judged", "echo judged", "detected", std::nullopt};
  // Detection would now give cargo check, so the output "judged" proves that the plan in the
  // context was used.
  write_file(root / "Cargo.toml", "");
  client_calls::Context c{FREE, nullptr, "s1"};
  c.plan = &judged;
  auto o = client_calls::run_in(root, "cmd.check", {{"paths", {"x"}}}, c);
  ASSERT_TRUE(o.ok()) << o.message();
  EXPECT_EQ(o.value()["stdout"], "judged\n");
  EXPECT_EQ(o.value()["command"], "echo judged");
}
