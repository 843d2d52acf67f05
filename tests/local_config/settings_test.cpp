/*
 * Checks how settings from a home folder, a project folder, a legacy record and a policy merge
 * into one result. Table cases fill a Fixture; resolve() writes its texts under a temporary
 * folder, builds the trust record and calls the resolver, and the case's lambda then checks the
 * Settings that come back. Refusals are compared as whole ordered lists, so an extra entry or a
 * changed order fails a case. Two further tests need no files: one joins hand-built settings and
 * skills into the final JSON, the other feeds parsed values to the policy and org skill readers.
 */
#include "local_config/settings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "local_config/resolution.hpp"
#include "platform/text.hpp"
#include <sys/stat.h>
#include "support/support.hpp"

using local_config::Legacy;
using local_config::Notice;
using local_config::Policy;
using local_config::Settings;
using local_config::SettingRefusal;
using local_files::Json;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Every member has a default, so that cases name only what they set.
struct Fixture {
  // An unset text means the file is not written at all, while an empty string would still create
  // an empty file, so the two are different inputs.
  std::optional<std::string> user{}, project{}, local{}, agents{};
  bool seal_local = false;                      // trust holds the local file's digest
  std::optional<std::vector<std::string>> accepted{};  // trust holds these project rules
  std::optional<Legacy> legacy{};
  Policy policy{};
  // These withhold a folder from the resolver; resolve() still creates it on disk, so it is the
  // missing argument that is tested.
  bool no_home = false, no_folder = false;
  // Runs once the folders exist and the texts are written, so it can place links or a FIFO inside
  // them.
  std::function<void(const TempDir&)> setup{};
};

// Lays the fixture out on disk first and resolves last, since the resolver has to find the files
// in place. create_directories accepts folders that already exist, which lets a test call this
// twice on one TempDir. Files from an earlier call stay there, so a second fixture must not rely
// on their absence.
Settings resolve(const Fixture& f, const TempDir& t) {
  auto home = t / "home", folder = t / "folder";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(folder);
  if (f.user) write_file(home / "settings.json", *f.user);
  if (f.agents) write_file(home / "AGENTS.md", *f.agents);
  if (f.project) write_file(folder / ".pellora/settings.json", *f.project);
  if (f.local) write_file(folder / ".pellora/settings.local.json", *f.local);
  if (f.setup) f.setup(t);
  local_config::Trust trust;
  // With neither field set, trust stays empty. With one set, the other member keeps its default,
  // so sealing the local file does not also accept the project's rules.
  if (f.seal_local || f.accepted) {
    trust.emplace();
    // The digest is taken over the same text that was written above, so the seal matches the file.
    // A case about a hand-edited file just leaves seal_local off.
    if (f.seal_local) trust->local_sha256 = local_config::sha256_hex(f.local.value_or(""));
    if (f.accepted) trust->project_rules = local_config::project_rules_digest(*f.accepted);
  }
  return local_config::resolve_settings(f.no_home ? std::nullopt : std::optional(home),
                                        f.no_folder ? std::nullopt : std::optional(folder), f.legacy, trust, f.policy);
}

// Each triple holds path, key and reason, in that order. An empty key stands for the file as a
// whole, and the triples must come in the order the resolver reports them.
std::vector<SettingRefusal> refusals(std::initializer_list<std::array<const char*, 3>> r) {
  std::vector<SettingRefusal> out;
  for (const auto& x : r) out.push_back({x[0], x[1], x[2]});
  return out;
}

Legacy legacy(const char* mode, std::vector<Json> allow, bool check) { return Legacy{mode, std::move(allow), check}; }

}  // namespace

TEST(Settings, NothingAnywhere) {
  TempDir t;
  Fixture f;
  f.no_home = true;
  f.no_folder = true;
  // With both folders withheld the result shows the defaults, and absent values such as assistant
  // appear as null instead of being dropped from the JSON.
  auto s = resolve(f, t);
  EXPECT_EQ(s.to_json().dump(),
            R"({"mode":"ask","mode_source":"default","max_mode":"free","mode_capped_by":null,"allow":[],)"
            R"("model_tier":"auto","model_tier_source":"default","assistant":null,"check":true,"disabled_skills":[],)"
            R"("user_instructions":null,"refused":[],"notices":[]})");
  Fixture empty;  // a home and a folder without any files
  EXPECT_EQ(resolve(empty, t).to_json().dump(), s.to_json().dump());
}

TEST(Settings, EdgeCases) {
  const char* U = "home:settings.json";
  const char* P = "ws:.pellora/settings.json";
  const char* L = "ws:.pellora/settings.local.json";
  // The check lambdas capture U, P and L by reference and run at the end of this test, so those
  // names must stay in the outer scope. Locals of the inner blocks, such as rules and text, are
  // gone by then and may be used to build a fixture but not inside a check.
  struct Case {
    const char* name;
    Fixture f;
    std::function<void(const Settings&)> check;
  };
  std::vector<Case> cases;
  // An unsupported version stops the rest of the file from counting: the valid mode is dropped
  // too, and the single refusal names the version key.
  cases.push_back({"version 2 refuses the whole file", {.user = R"({"version": 2, "permissions": {"mode": "workspace"}})"},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.mode_source, "default");
                     EXPECT_EQ(s.refused, refusals({{U, "version", "unsupported_version"}}));
                   }});
  // JSON 1.0 is a floating-point number, yet it passes as version 1, so the comparison goes by
  // value and not by number type.
  cases.push_back({"version 1.0 is read", {.user = R"({"version": 1.0, "permissions": {"mode": "workspace"}})"},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.mode, "workspace");
                     EXPECT_EQ(s.mode_source, "user");
                     EXPECT_TRUE(s.refused.empty());
                   }});
  // The seal makes the local permissions count, but free is not taken from this file and the mode
  // falls to ask. The source still says local, because that layer did set the mode.
  cases.push_back({"sealed free", {.local = R"({"permissions": {"mode": "free"}})", .seal_local = true},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.mode, "ask");
                     EXPECT_EQ(s.mode_source, "local");
                     EXPECT_EQ(s.refused, refusals({{L, "permissions.mode", "free_not_kept"}}));
                   }});
  // Without a seal just the permissions part is left out; model_tier and check still come from the
  // file, so check is false although the legacy record says true. The legacy record then supplies
  // mode and rules: a\b becomes a/b, while junk and 3 disappear without a refusal.
  cases.push_back({"hand-edited local with legacy",
                   {.local = R"({"permissions": {"mode": "workspace", "allow": ["cmd.run: x"]}, "model_tier": "light", "check": false})",
                    .legacy = legacy("accept_edits", {Json("fs.write: a\\b"), Json("junk"), Json(3)}, true)},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.mode, "accept_edits");
                     EXPECT_EQ(s.mode_source, "legacy");
                     EXPECT_EQ(s.allow, std::vector<std::string>{"fs.write: a/b"});
                     EXPECT_EQ(s.model_tier, "light");
                     EXPECT_EQ(s.model_tier_source, "local");
                     EXPECT_FALSE(s.check);
                     EXPECT_EQ(s.refused, refusals({{L, "permissions", "unsealed"}}));
                     EXPECT_EQ(s.notices, (std::vector<Notice>{{"local_settings_changed", {}, {}}}));
                   }});
  // A sealed permissions part replaces the legacy record as a whole, not key by key. The local
  // file sets no mode, yet the mode is the default and not the legacy workspace, and the legacy
  // check of false is ignored as well.
  cases.push_back({"sealed local hides legacy",
                   {.local = R"({"permissions": {"allow": ["cmd.run: x"]}})", .seal_local = true,
                    .legacy = legacy("workspace", {Json("cmd.run: y")}, false)},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.mode_source, "default");
                     EXPECT_EQ(s.allow, std::vector<std::string>{"cmd.run: x"});
                     EXPECT_TRUE(s.check);
                   }});
  // A local file without permissions needs no seal, hence no notice, and leaves the legacy record
  // in force. The unknown mode Bogus is read as ask, still credited to legacy, and causes no
  // refusal.
  cases.push_back({"local without permissions keeps legacy",
                   {.local = R"({"model_tier": "strong"})", .legacy = legacy("Bogus", {}, false)},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.mode, "ask");
                     EXPECT_EQ(s.mode_source, "legacy");
                     EXPECT_FALSE(s.check);
                     EXPECT_TRUE(s.refused.empty());
                     EXPECT_TRUE(s.notices.empty());
                   }});
  // A file that cannot be parsed counts as having no permissions, so the legacy mode applies; the
  // refusal carries an empty key because it concerns the whole file.
  cases.push_back({"local not JSON", {.local = "{nope", .legacy = legacy("workspace", {}, true)},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.mode, "workspace");
                     EXPECT_EQ(s.refused, refusals({{L, "", "invalid_json"}}));
                   }});
  {
    std::string rules;
    // Builds t0 to t202, with a comma before each item but the first. The list is cut at 200, so
    // indexes 0 to 199 are kept and 200, 201 and 202 are each refused by index.
    for (int i = 0; i < 203; ++i) rules += std::string(i ? "," : "") + "\"cmd.run: t" + std::to_string(i) + "\"";
    cases.push_back({"203 project rules", {.project = "{\"permissions\": {\"allow\": [" + rules + "]}}"},
                     [&](const Settings& s) {
                       EXPECT_EQ(s.project_allow.size(), 200u);
                       // No acceptance is on record, so the kept rules wait in project_allow and
                       // in the notice, and none of them reaches allow.
                       EXPECT_EQ(s.refused, refusals({{P, "permissions.allow", "pending_acceptance"},
                                                      {P, "permissions.allow[200]", "too_many"},
                                                      {P, "permissions.allow[201]", "too_many"},
                                                      {P, "permissions.allow[202]", "too_many"}}));
                       ASSERT_EQ(s.notices.size(), 1u);
                       EXPECT_EQ(s.notices[0].kind, "project_rules_pending");
                       EXPECT_EQ(s.notices[0].rules->size(), 200u);
                       EXPECT_TRUE(s.allow.empty());
                     }});
  }
  cases.push_back({"normalised rules, merged once",
                   {.user = R"({"permissions": {"allow": ["cmd.run: b", "fs.edit : src\\*.rs"]}})",
                    .local = R"({"permissions": {"allow": ["fs.edit :src\\*.rs", "fs.edit: src/*.rs", "cmd.run: a\u0000", ":x", 7]}})",
                    .seal_local = true},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.allow, (std::vector<std::string>{"fs.edit: src/*.rs", "cmd.run: b"}));
                     EXPECT_EQ(s.refused, refusals({{L, "permissions.allow[2]", "bad_rule"},
                                                    {L, "permissions.allow[3]", "bad_rule"},
                                                    {L, "permissions.allow[4]", "bad_rule"}}));
                   }});
  cases.push_back({"project skill.run and forbidden kinds",
                   {.project = R"({"permissions": {"allow": ["skill.run: deploy", "skill.run: project:deploy/*", "secrets: .env", "cmd.check: x"]}})",
                    .accepted = std::vector<std::string>{"cmd.check: x", "skill.run: project:deploy/*"}},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.allow, (std::vector<std::string>{"skill.run: project:deploy/*", "cmd.check: x"}));
                     EXPECT_EQ(s.refused, refusals({{P, "permissions.allow[0]", "not_allowed_here"},
                                                    {P, "permissions.allow[2]", "not_allowed_here"}}));
                     EXPECT_TRUE(s.notices.empty());
                   }});
  // Of the two caps the lower one wins: ask is below accept_edits, so workspace falls to ask and
  // the project is named. mode_source keeps saying user, since a cap changes the mode but not who
  // chose it.
  cases.push_back({"project cap below the policy's",
                   {.user = R"({"permissions": {"mode": "workspace"}})", .project = R"({"permissions": {"max_mode": "ask"}})",
                    .policy = Policy{{}, {}, "accept_edits"}},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.mode, "ask");
                     EXPECT_EQ(s.max_mode, "ask");
                     EXPECT_EQ(s.mode_capped_by, "project");
                     EXPECT_EQ(s.mode_source, "user");
                   }});
  // Both caps are accept_edits and both lower workspace; the policy is the one reported.
  cases.push_back({"tie goes to the policy",
                   {.user = R"({"permissions": {"mode": "workspace"}})", .project = R"({"permissions": {"max_mode": "accept_edits"}})",
                    .policy = Policy{{}, {}, "accept_edits"}},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.mode, "accept_edits");
                     EXPECT_EQ(s.mode_capped_by, "policy");
                   }});
  // A cap equal to the mode changes nothing, so mode_capped_by must stay empty even though two
  // caps are set.
  cases.push_back({"caps at the mode cap nothing",
                   {.user = R"({"permissions": {"mode": "workspace"}})", .project = R"({"permissions": {"max_mode": "workspace"}})",
                    .policy = Policy{{}, {}, "workspace"}},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.mode, "workspace");
                     EXPECT_FALSE(s.mode_capped_by);
                   }});
  // A cap word that is not a known mode is passed over instead of being read as the strictest one:
  // max_mode stays free and the user's mode stands.
  cases.push_back({"unknown policy cap", {.user = R"({"permissions": {"mode": "workspace"}})", .policy = Policy{{}, {}, "strict"}},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.mode, "workspace");
                     EXPECT_EQ(s.max_mode, "free");
                   }});
  // 0xC3 opens a two-byte UTF-8 sequence, and here no continuation byte follows it. The bad bytes
  // start after 8,900 letters, past the 8,000 characters that would be kept, so the whole file has
  // to be checked before it is cut.
  cases.push_back({"long AGENTS.md", {.agents = std::string(8900, 'a') + std::string(100, '\xC3') },
                   [&](const Settings& s) { EXPECT_EQ(s.refused, refusals({{"home:AGENTS.md", "", "not_utf8"}})); }});
  {
    std::string text;
    // Each round adds two characters in three bytes, 13,500 bytes in all. Limits counted in bytes
    // would therefore give other numbers than the 8,000 and 40 characters expected below.
    for (int i = 0; i < 4500; ++i) text += "\xC3\xA9\n";  // 9,000 characters
    cases.push_back({"9,000-character AGENTS.md", {.agents = text}, [&](const Settings& s) {
                       ASSERT_TRUE(s.user_instructions);
                       EXPECT_EQ(s.user_instructions->chars, 8000u);
                       EXPECT_TRUE(s.user_instructions->cut);
                       EXPECT_EQ(platform::text::chars(s.user_instructions->text), 8000u);
                       EXPECT_EQ(platform::text::chars(s.user_instructions->starts), 40u);
                     }});
  }
  // Text made of white space alone counts as no instructions, and it is not reported as a fault.
  cases.push_back({"blank AGENTS.md", {.agents = "\n \n\t\n"}, [&](const Settings& s) {
                     EXPECT_FALSE(s.user_instructions);
                     EXPECT_TRUE(s.refused.empty());
                   }});
  // Both settings links lead to the same outside file, so the tier's source and the refusals show
  // which one was read. The project may not reach outside its own folder; the home folder may, but
  // its dangling AGENTS.md link is still reported.
  cases.push_back({"links",
                   {.setup =
                        [](const TempDir& t) {
                          write_file(t / "outside.json", R"({"model_tier": "strong"})");
                          std::filesystem::create_directories(t / "folder/.pellora");
                          std::filesystem::create_symlink(t / "outside.json", t / "folder/.pellora/settings.json");
                          std::filesystem::create_symlink(t / "outside.json", t / "home/settings.json");
                          std::filesystem::create_symlink(t / "nothing", t / "home/AGENTS.md");
                        }},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.model_tier_source, "user");  // a link in the home folder is followed
                     EXPECT_EQ(s.refused, refusals({{"home:AGENTS.md", "", "broken_link"}, {P, "", "link_escape"}}));
                   }});
  cases.push_back({"a FIFO is unreadable, not a hang",
                   {.setup = [](const TempDir& t) {
                     std::filesystem::create_directories(t / "folder/.pellora");
                     // Opening a FIFO for reading normally blocks until a writer appears, and none
                     // does here, so the resolver has to turn it away without waiting. A failed
                     // ASSERT leaves just this lambda; resolve() would carry on.
                     ASSERT_EQ(::mkfifo((t / "folder/.pellora/settings.local.json").c_str(), 0600), 0);
                   }},
                   [&](const Settings& s) { EXPECT_EQ(s.refused, refusals({{L, "", "unreadable"}})); }});
  // The lists of both layers are joined, sorted and freed of repeats, so b appears once. A source
  // prefix such as org: is accepted, but capitals, a doubled or trailing hyphen, a number and a
  // prefix without a name are refused by index.
  cases.push_back({"disabled skills",
                   {.user = R"({"skills": {"disabled": ["b", "org:deploy", "Upper", "a--b", "a-", 5, "project:"]}})",
                    .project = R"({"skills": {"disabled": ["b", "a"]}})"},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.disabled_skills, (std::vector<std::string>{"a", "b", "org:deploy"}));
                     EXPECT_EQ(s.refused, refusals({{U, "skills.disabled[2]", "bad_value"}, {U, "skills.disabled[3]", "bad_value"},
                                                    {U, "skills.disabled[4]", "bad_value"}, {U, "skills.disabled[5]", "bad_value"},
                                                    {U, "skills.disabled[6]", "bad_value"}}));
                   }});
  // The policy overrides an acceptance already on record. The rules remain visible in
  // project_allow, one refusal covers the whole list, and no notice asks for an acceptance that
  // would have no effect.
  cases.push_back({"policy off",
                   {.project = R"({"permissions": {"allow": ["cmd.run: x"]}})", .accepted = std::vector<std::string>{"cmd.run: x"},
                    .policy = Policy{{}, "off", {}}},
                   [&](const Settings& s) {
                     EXPECT_TRUE(s.allow.empty());
                     EXPECT_EQ(s.project_allow, std::vector<std::string>{"cmd.run: x"});
                     EXPECT_EQ(s.refused, refusals({{P, "permissions.allow", "policy_off"}}));
                     EXPECT_TRUE(s.notices.empty());
                   }});
  // A key in the wrong layer is refused for its place, whatever its value: the user's check is a
  // proper boolean and is still refused. The bad tier "fast" leaves room for the project's
  // "strong", and the local "yes" is no boolean, so check keeps its default. $schema is passed
  // over even with the odd value 5.
  cases.push_back({"keys per layer",
                   {.user = R"({"$schema": 5, "check": true, "assistant": "  Ada  ", "model_tier": "fast", "extra": 1,
                               "permissions": {"max_mode": "ask", "other": 1}, "skills": []})",
                    .project = R"({"permissions": {"mode": "ask"}, "assistant": "x", "model_tier": "strong"})",
                    .local = R"({"assistant": "", "check": "yes", "skills": {"more": 1}})"},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.assistant, "Ada");
                     EXPECT_EQ(s.model_tier, "strong");
                     EXPECT_EQ(s.model_tier_source, "project");
                     EXPECT_TRUE(s.check);
                     EXPECT_EQ(s.refused, refusals({{U, "check", "not_allowed_here"}, {U, "extra", "unknown_key"},
                                                    {U, "model_tier", "bad_value"}, {U, "permissions.max_mode", "not_allowed_here"},
                                                    {U, "permissions.other", "unknown_key"}, {U, "skills", "bad_value"},
                                                    {P, "assistant", "not_allowed_here"}, {P, "permissions.mode", "not_allowed_here"},
                                                    {L, "assistant", "not_allowed_here"}, {L, "check", "bad_value"},
                                                    {L, "skills.more", "unknown_key"}}));
                   }});
  // The byte 0xFF never occurs in UTF-8. 262145 is 256 × 1024 + 1, and since the reason is
  // too_large and not invalid_json, the size is judged before the spaces are parsed.
  cases.push_back({"whole-file refusals",
                   {.user = "[1]", .project = std::string("\xFF"), .local = std::string(262145, ' ')},
                   [&](const Settings& s) {
                     EXPECT_EQ(s.refused, refusals({{U, "", "not_an_object"}, {P, "", "not_utf8"}, {L, "", "too_large"}}));
                   }});
  // A new TempDir for each case keeps files from leaking into the next one. The trace adds the
  // case name to a failure, and an ASSERT inside a check ends that check alone, so later cases
  // still run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    c.check(resolve(c.f, t));
  }
}

// Joins the two results without touching the disk. The notices of both are merged in order of
// kind, so the one from skills lands between the two from settings, which are given here in
// reverse order.
TEST(Settings, ResolutionTakesTheSkillsAnswer) {
  local_config::Settings s;
  s.notices = {{"project_rules_pending", {}, std::vector<std::string>{"cmd.run: x"}}, {"local_settings_changed", {}, {}}};
  local_config::SkillsFound found;
  local_config::Skill deploy;
  deploy.handle = "deploy";
  deploy.source = "project";
  deploy.origin = "pellora";
  deploy.path = "ws:.pellora/skills/deploy";
  found.skills.push_back(deploy);
  found.refused.push_back({"home:skills/x", "bad_name", std::nullopt});
  found.notices.push_back({"new_project_skills", std::vector<std::string>{"deploy"}, {}});
  local_config::Home home;
  home.home = "/h/.pellora";
  home.from = "HOME";
  auto r = local_config::resolution(home, s, found).to_json();
  EXPECT_EQ(r["home"].dump(), R"({"home":"/h/.pellora","from":"HOME"})");
  EXPECT_EQ(r["notices"].dump(),
            R"([{"kind":"local_settings_changed"},{"kind":"new_project_skills","handles":["deploy"]},)"
            R"({"kind":"project_rules_pending","rules":["cmd.run: x"]}])");
  // The merge copies: the settings part still holds its own two notices.
  EXPECT_EQ(r["settings"]["notices"].size(), 2u);
  EXPECT_EQ(r["skills"][0]["handle"], "deploy");
  // An unset version is left out of the JSON, whereas an unset by in a refusal is written as null.
  EXPECT_FALSE(r["skills"][0].contains("version"));
  EXPECT_EQ(r["refused"].dump(), R"([{"path":"home:skills/x","reason":"bad_name","by":null}])");
  std::vector<std::string> order;
  // The expected order is not alphabetical, so this holds only while the JSON type keeps keys in
  // insertion order.
  for (auto it = r.begin(); it != r.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"home", "settings", "skills", "refused", "notices"}));
}

TEST(Settings, PolicyAndOrgSkillReaders) {
  // A null counts as absent and the unknown key x is ignored, but a value of the wrong type makes
  // the whole policy unreadable. One number among the names in skill_sources is enough for that.
  auto p = Policy::read(platform::Value::parse(R"({"max_mode": "ask", "skill_sources": null, "x": 1})"));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->max_mode, "ask");
  EXPECT_FALSE(p->skill_sources);
  EXPECT_FALSE(Policy::read(platform::Value::parse(R"({"max_mode": 3})")).has_value());
  EXPECT_FALSE(Policy::read(platform::Value::parse(R"({"skill_sources": ["a", 1]})")).has_value());
  EXPECT_FALSE(Policy::read(platform::Value::parse(R"([])")).has_value());
  // A handle alone is enough for an org skill; a description without a handle is not.
  EXPECT_TRUE(local_config::OrgSkill::read(platform::Value::parse(R"({"handle": "a"})")).has_value());
  EXPECT_FALSE(local_config::OrgSkill::read(platform::Value::parse(R"({"description": "a"})")).has_value());
}
