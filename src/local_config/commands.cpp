/*
 * Answers the UI's commands about a workspace's local configuration: its instructions, its check
 * switch, the resolved settings and skills, and the user's answers to notices. Each handler reads
 * its arguments, finds the folder, calls the local_config or local_files function that does the
 * work, and turns an error text into a failed Result. register_commands ties the handlers to their
 * names and argument lists, and all of them run on the blocking pool.
 */
#include "local_config/commands.hpp"
#include "local_config/folder_records.hpp"
#include "local_config/folder_settings.hpp"
#include "local_config/instructions.hpp"
#include "local_config/policy.hpp"
#include "local_config/resolution.hpp"
#include "local_config/skills_found.hpp"
#include "local_config/workspaces.hpp"

namespace local_config {

namespace {

using dispatch::Kind;
using dispatch::Result;

// A failed lookup is an error, but a workspace without a folder and a folder without root
// instructions both answer null.
Result instructions_of(const dispatch::Args& a, dispatch::Host&) {
  auto folder = workspace_path(a.str("workspaceId"));
  if (!folder) return dispatch::fail(folder.error());
  if (!*folder) return platform::Value();
  auto r = instructions::root(**folder);
  return r ? r->to_json() : platform::Value();
}

// Without a folder the answer is an empty array, so the caller can go through it like any other.
Result nested_instructions(const dispatch::Args& a, dispatch::Host&) {
  auto folder = workspace_path(a.str("workspaceId"));
  if (!folder) return dispatch::fail(folder.error());
  if (!*folder) return platform::Value::array();
  return instructions::nested(**folder, a.str("kind"), a.json("args"));
}

Result set_check(const dispatch::Args& a, dispatch::Host&) {
  auto done = change_folder(a.str("id"), local_files::LocalChange::check(a.boolean("on")));
  if (!done) return dispatch::fail(done.error());
  return platform::Value();
}

// The policy and commands sent along are stored before anything is resolved, since policy_now is
// read further down. A policy that cannot be read stops the call before either is stored.
Result resolve(const dispatch::Args& a, dispatch::Host&) {
  if (a.given("policy")) {
    auto policy = Policy::read(a.json("policy"));
    if (!policy) return dispatch::fail("policy: " + policy.error());
    if (auto stored = store_policy(std::move(*policy)); !stored) return dispatch::fail(stored.error());
  }
  std::vector<OrgSkill> org;
  // An entry that does not read as an OrgSkill is skipped, and the others still count.
  for (const auto& v : a.opt_values("orgSkills").value_or(std::vector<platform::Value>{}))
    if (auto s = OrgSkill::read(v)) org.push_back(std::move(*s));
  auto commands = a.opt_strings("commands").value_or(std::vector<std::string>{});
  // A missing or empty list is not stored, though the resolution below still uses the empty one.
  if (!commands.empty())
    if (auto stored = store_commands(commands); !stored) return dispatch::fail(stored.error());
  auto id = a.opt_str("workspaceId");

  auto config = folder_config(id);
  if (!config) return dispatch::fail(config.error());
  std::vector<std::string> seen = config->trust ? config->trust->skills_seen : std::vector<std::string>{};
  std::optional<std::filesystem::path> home, folder;
  if (config->home.home) home = *config->home.home;
  if (config->folder) folder = *config->folder;
  auto found = resolve_skills(home, folder, org, policy_now(), config->settings.disabled_skills, commands, seen);
  return resolution(config->home, config->settings, std::move(found)).to_json();
}

Result answer(const dispatch::Args& a, dispatch::Host&) {
  const auto& id = a.str("workspaceId");
  auto config = folder_config(id);
  if (!config) return dispatch::fail(config.error());
  if (!config->folder) return dispatch::fail(workspaces::GONE);
  if (!config->home.home) return dispatch::fail("this computer has no Pellora home folder");
  std::filesystem::path home = *config->home.home;
  std::error_code ec;
  // canonical resolves symbolic links and fails if the folder does not exist, so the records below
  // are written under its real path.
  auto folder = std::filesystem::canonical(*config->folder, ec);
  if (ec) return dispatch::fail(*config->folder + ": " + ec.message());
  auto handles = a.opt_strings("handles").value_or(std::vector<std::string>{});

  const auto& word = a.str("answer");
  // Starts out as success, which is what an answer that has nothing to write returns.
  std::expected<void, std::string> done;
  if (word == "keep_local") {
    done = local_files::keep_local(home, folder);
  } else if (word == "reset_local") {
    done = local_files::reset_local(home, folder);
  } else if (word == "skills_seen") {
    done = local_files::mark_skills_seen(home, folder, handles);
  } else if (word == "disable_skills") {
    // Disabling comes first: if it fails, the skills are not marked as seen. If only the marking
    // fails, they stay disabled and the error is returned.
    auto changed = change_folder(id, local_files::LocalChange::disable_skills(handles));
    if (!changed) return dispatch::fail(changed.error());
    done = local_files::mark_skills_seen(home, folder, handles);
  } else if (word == "accept_project_rules") {
    // With no project rules in the settings there is nothing to accept, and the answer succeeds
    // without a write.
    if (!config->settings.project_allow.empty())
      done = local_files::accept_project_rules(home, folder, config->settings.project_allow);
  } else {
    return dispatch::fail(word + ": not an answer to a local config notice");
  }
  if (!done) return dispatch::fail(done.error());
  return platform::Value();
}

}  // namespace

void register_commands(dispatch::Registry& r) {
  r.add({"workspace_instructions", dispatch::Runs::pool, {{"workspaceId", Kind::string}}, instructions_of});
  r.add({"workspace_nested_instructions", dispatch::Runs::pool,
         {{"workspaceId", Kind::string}, {"kind", Kind::string}, {"args", Kind::any}}, nested_instructions});
  // It waits on lock files: the blocking pool keeps the answers and never
  // holds up other calls.
  r.add({"workspaces_set_check", dispatch::Runs::pool, {{"id", Kind::string}, {"on", Kind::boolean}}, set_check});
  // The arguments flagged true are the ones resolve reads as optional, so the flags and those
  // reads have to change together.
  r.add({"local_config_resolve", dispatch::Runs::pool,
         {{"workspaceId", Kind::string, true},
          {"policy", Kind::any, true},
          {"orgSkills", Kind::values, true},
          {"commands", Kind::strings, true}},
         resolve});
  r.add({"local_config_answer", dispatch::Runs::pool,
         {{"workspaceId", Kind::string}, {"answer", Kind::string}, {"handles", Kind::strings, true}}, answer});
}

}  // namespace local_config
