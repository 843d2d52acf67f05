/*
 * Checks which skills are found in a project, a home folder and an org list, which candidates are
 * refused and why, and which files a skill folder is said to hold. World builds one disk tree with
 * a fault for each reason and hands out a SkillQuery; tests change that query and pass it through
 * resolve() again on the same tree. The inventory tests skip this path and list a single folder
 * directly, with links, depth and count limits.
 */
#include "local_config/skill_discovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/support.hpp"

using local_config::SkillRefusal;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace local_config {
// Both functions must live in local_config: std::vector's comparison and GoogleTest find them
// through the namespace of their argument, and would miss them in the unnamed namespace below. The
// comparison lets whole refusal lists be checked, and PrintTo shows a failed entry as JSON.
bool operator==(const SkillRefusal& a, const SkillRefusal& b) {
  return a.path == b.path && a.reason == b.reason && a.by == b.by;
}
void PrintTo(const SkillRefusal& r, std::ostream* os) { *os << r.to_json().dump(); }
}  // namespace local_config

namespace {

struct SkillQuery {
  std::optional<fs::path> home, folder;
  std::vector<local_config::OrgSkill> org_skills;
  local_config::Policy policy;
  std::vector<std::string> disabled, commands, skills_seen;
};

local_config::SkillsFound resolve(const SkillQuery& q) {
  return local_config::resolve_skills(q.home, q.folder, q.org_skills, q.policy, q.disabled, q.commands, q.skills_seen);
}

// The closing dashes follow extra directly, so a non-empty extra must end with a newline or the
// front matter would not be closed.
std::string skill_md(const std::string& name, const std::string& extra = "") {
  return "---\nname: " + name + "\ndescription: does " + name + "\n" + extra + "---\nSteps.\n";
}

void make_skill(const fs::path& skills, const std::string& name, const std::string& extra = "") {
  write_file(skills / name / "SKILL.md", skill_md(name, extra));
}

// Returns paths, since a handle such as deploy exists in several sources and would not show which
// one won.
std::vector<std::string> handles_paths(const local_config::SkillsFound& f) {
  std::vector<std::string> out;
  for (auto& s : f.skills) out.push_back(s.path);
  return out;
}

// A project with skills in every source, and one fault of every kind.
struct World {
  // Must be declared before the paths, because members are initialised in order of declaration and
  // the paths are built from tmp.
  TempDir tmp;
  fs::path project = tmp / "project", home = tmp / "home", outside = tmp / "outside";
  World() {
    fs::create_directories(project);
    make_skill(project / ".pellora/skills", "deploy", "metadata:\n  pellora-interpreters: .py=python\n");
    write_file(project / ".pellora/skills/deploy/scripts/run.py", "print(1)\n");
    make_skill(project / ".claude/skills", "deploy");
    make_skill(project / ".claude/skills", "lint");
    // Needs a file system that tells upper and lower case apart. Elsewhere both names would be one
    // folder and the clash could not arise.
    make_skill(project / ".pellora/skills", "Review");  // case_clash with review
    make_skill(project / ".pellora/skills", "review");
    make_skill(outside, "stray");
    fs::create_directory_symlink(outside / "stray", project / ".pellora/skills/stray");  // link_escape
    write_file(project / ".pellora/skills/lower/skill.md", skill_md("lower"));              // no_skill_md
    fs::create_directory_symlink(tmp / "nothing", project / ".pellora/skills/gone");       // broken_link
    make_skill(home / "skills", "deploy");
    make_skill(home / "skills", "notes");
    make_skill(home / "skills", "send_turn");  // bad_name: underscores are not allowed
    make_skill(home / "skills", "help");       // command_clash
  }
  SkillQuery query() const {
    SkillQuery q;
    q.folder = project;
    q.home = home;
    q.org_skills = {{"deploy", "org deploy", "3"}, {"brief", "org brief", "1"}};
    // The prefix limits this to the home folder's notes; a bare name would reach every source.
    q.disabled = {"user:notes"};
    q.commands = {"help"};
    q.skills_seen = {"deploy"};
    return q;
  }
};

}  // namespace

TEST(SkillDiscovery, EverySourceWithEachRefusalReason) {
  World w;
  auto f = resolve(w.query());
  EXPECT_EQ(handles_paths(f), (std::vector<std::string>{"org:brief", "ws:.pellora/skills/deploy",
                                                        "ws:.claude/skills/lint"}));
  const auto& deploy = f.skills[1];
  // The shadowed copies are listed from the nearest source to the farthest: the other project
  // folder, then home, then org.
  EXPECT_EQ(deploy.shadows, (std::vector<std::string>{"ws:.claude/skills/deploy", "home:skills/deploy",
                                                       "org:deploy"}));
  EXPECT_EQ(deploy.files, (std::vector<std::string>{"SKILL.md", "scripts/run.py"}));
  EXPECT_EQ(deploy.scripts, (std::vector<std::string>{"scripts/run.py"}));
  EXPECT_EQ(deploy.skill_dir, fs::canonical(w.project / ".pellora/skills/deploy"));
  EXPECT_EQ(deploy.sha256.size(), 64u);

  std::string p = "ws:.pellora/skills/";
  std::vector<SkillRefusal> want = {
      {"home:skills/deploy", "shadowed", p + "deploy"},
      {"home:skills/help", "command_clash", std::nullopt},
      {"home:skills/notes", "disabled", std::nullopt},
      {"home:skills/send_turn", "bad_name", std::nullopt},
      {"org:deploy", "shadowed", p + "deploy"},
      {"ws:.claude/skills/deploy", "shadowed", p + "deploy"},
      {p + "Review", "case_clash", std::nullopt},
      {p + "gone", "broken_link", std::nullopt},
      {p + "lower", "no_skill_md", std::nullopt},
      {p + "review", "case_clash", std::nullopt},
      {p + "stray", "link_escape", std::nullopt},
  };
  // The list is sorted by path in byte order, which puts Review, with its capital, ahead of gone.
  EXPECT_EQ(f.refused, want);
  ASSERT_EQ(f.notices.size(), 1u);
  // deploy is already in skills_seen, so lint is the one project skill announced; org:brief is new
  // too but does not come from the project.
  EXPECT_EQ(f.notices[0].to_json().dump(), R"({"kind":"new_project_skills","handles":["lint"]})");

  auto json = deploy.to_json();
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"handle", "source", "origin", "path", "description", "model_invocable",
                                            "user_invocable", "argument_hint", "interpreters", "files", "scripts",
                                            "shadows", "sha256"}));
  EXPECT_EQ(json["interpreters"].dump(), R"({".py":"python"})");
  EXPECT_EQ(f.skills[0].to_json()["version"], "1");
  EXPECT_FALSE(f.skills[0].to_json().contains("sha256"));
  EXPECT_EQ(f.refused[0].to_json().dump(), R"({"path":"home:skills/deploy","reason":"shadowed","by":"ws:.pellora/skills/deploy"})");
}

TEST(SkillDiscovery, SourceSwitchesAndSeenSkills) {
  World w;
  auto q = w.query();
  // An empty list switches off all sources, while an unset one, restored further down by reset(),
  // leaves them all on.
  q.policy.skill_sources = std::vector<std::string>{};
  auto none = resolve(q);
  EXPECT_TRUE(none.skills.empty());
  EXPECT_TRUE(none.notices.empty());
  std::size_t off = 0;
  for (auto& r : none.refused) off += r.reason == "source_off";
  // 4 project candidates that are folders inside, 2 from .claude, 4 in home, 2 org.
  EXPECT_EQ(off, 4u + 2 + 4 + 2);

  q.policy.skill_sources = std::vector<std::string>{"project", "user"};
  auto no_org = resolve(q);
  EXPECT_EQ(handles_paths(no_org), (std::vector<std::string>{"ws:.pellora/skills/deploy", "ws:.claude/skills/lint"}));
  EXPECT_NE(std::find(no_org.refused.begin(), no_org.refused.end(), SkillRefusal{"org:brief", "source_off", {}}),
            no_org.refused.end());

  q.policy.skill_sources.reset();
  q.skills_seen = {"deploy", "lint"};
  // A bare name disables deploy in all sources, so no shadowed copy takes its place. It also
  // replaces user:notes, which brings the home folder's notes back.
  q.disabled = {"deploy"};
  auto seen = resolve(q);
  EXPECT_TRUE(seen.notices.empty());
  EXPECT_EQ(handles_paths(seen), (std::vector<std::string>{"org:brief", "ws:.claude/skills/lint", "home:skills/notes"}));
}

TEST(SkillDiscovery, SkillsFolderLinkedOutOfTheProject) {
  TempDir tmp;
  make_skill(tmp / "elsewhere", "deploy");
  fs::create_directories(tmp / "p/.pellora");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "p/.pellora/skills");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "p/.claude");
  SkillQuery q;
  q.folder = tmp / "p";
  auto f = resolve(q);
  EXPECT_TRUE(f.skills.empty());
  // The refusal names the folder that is the link, once, and not the skills behind it.
  EXPECT_EQ(f.refused, (std::vector<SkillRefusal>{{"ws:.claude", "link_escape", {}},
                                                  {"ws:.pellora/skills", "link_escape", {}}}));
}

// A skill folder holding links back to itself and to its own subfolder: every
// real folder is entered once, under its own path, so the listing holds each
// real file once and nothing seen through the links.
TEST(SkillInventory, SelfLinksAreEnteredOnce) {
  TempDir tmp;
  fs::path skill = tmp / "loop";
  make_skill(tmp.path(), "loop");
  write_file(skill / "scripts/run.sh", "echo\n");
  // A link to "." leads back to the skill folder itself. Followed blindly, five of them would give
  // 5 paths one level down, 25 at two and 125 at three.
  for (std::string n : {"a", "b", "c", "d", "e"}) fs::create_directory_symlink(".", skill / n);
  fs::create_directory_symlink("..", skill / "scripts/up");
  // A link to a folder of the skill: the folder keeps its own path.
  fs::create_directory_symlink("scripts", skill / "z");
  auto files = local_config::inventory_up_to(skill, 1000);
  EXPECT_EQ(files, (std::vector<std::string>{"SKILL.md", "scripts/run.sh"}));
}

TEST(SkillInventory, CapsSecretsSkippedFoldersAndLinksOut) {
  TempDir tmp;
  fs::path skill = tmp / "big";
  // Starting at 1000 keeps the numbers at four digits, so sorting by text matches sorting by
  // number.
  for (int i = 0; i < 150; ++i) write_file(skill / ("f" + std::to_string(1000 + i)), "x");
  write_file(skill / ".env", "KEY=1\n");
  write_file(skill / "node_modules/x.js", "");
  write_file(skill / ".git/config", "");
  write_file(tmp / "secret.txt", "");
  // The name sorts ahead of deep, so the check on all[0] would notice if this link were listed.
  fs::create_symlink(tmp / "secret.txt", skill / "aout");
  write_file(skill / "deep/1/2/3/4/5/6/7/at8.txt", "");
  write_file(skill / "deep/1/2/3/4/5/6/7/8/at9.txt", "");
  std::string long_name(241, 'n');
  // The joined path has 200 + 1 + 40 = 241 characters, and it is not among the files expected
  // below.
  write_file(skill / long_name.substr(0, 200) / long_name.substr(0, 40), "");
  auto all = local_config::inventory_up_to(skill, 1000);
  // 150 numbered files plus at8.txt. The file at9.txt lies one folder deeper and is left out.
  EXPECT_EQ(all.size(), 151u);
  EXPECT_EQ(all[0], "deep/1/2/3/4/5/6/7/at8.txt");
  auto first = local_config::inventory_up_to(skill, 100);
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first[1], "f1000");
  // The cap keeps the first 100 in sorted order: at8.txt at index 0, then f1000 at 1 up to f1098
  // at 99.
  EXPECT_EQ(first[99], "f1098");
}
