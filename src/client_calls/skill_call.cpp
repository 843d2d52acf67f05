#include "client_calls/skill_call.hpp"

#include <fmt/format.h>

#include "client_calls/gate.hpp"
#include "platform/text.hpp"
#include "skills/org_skill.hpp"
#include "skills/skill_calls.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;
using platform::Value;

namespace client_calls {

namespace {

std::optional<std::string> string_member(const Value& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Value other_source(const local_config::Skill& skill, std::string_view asked) {
  return refused(fmt::format("/{} here is a {} skill, not a {} one", skill.handle, skill.source, asked)).to_json();
}

}  // namespace

dispatch::Result skill_call(const fs::path& folder, const dispatch::Args& a) {
  const std::string& id = a.str("workspaceId");
  const std::string& session = a.str("sessionId");
  const std::string& kind = a.str("kind");
  const Value& args = a.json("args");
  const std::string source(platform::text::trim(string_member(args, "source").value_or("")));
  const std::string handle = skill_calls::handle_key(string_member(args, "handle").value_or(""));

  if (kind == "skill.read") {
    if (source == "org") return refused("an organization's skill is read through the Hub, not on this computer").to_json();
    auto skill = skill_calls::local_skill(id, handle);
    if (!skill) return refused(skill.error()).to_json();
    if (skill->source != source) return other_source(*skill, source);
    return skill_calls::read(*skill, string_member(args, "file")).to_json();
  }

  auto run = skill_calls::run_args(args);
  if (!run) return run.error().to_json();
  local_config::Skill skill;
  if (run->source == "org") {
    auto got = skill_calls::org_skill({id, session, a.opt_str("consent"), *run, args});
    if (!got) return dispatch::fail(got.error());
    if (auto* answer = std::get_if<Value>(&*got)) return std::move(*answer);
    skill = std::move(std::get<local_config::Skill>(*got));
  } else {
    auto found = skill_calls::local_skill(id, run->handle);
    if (!found) return refused(found.error()).to_json();
    if (found->source != run->source) return other_source(*found, run->source);
    skill = std::move(*found);
  }

  // "version" answers an organization skill's version card, never a run card.
  std::optional<std::string> consent = a.opt_str("consent");
  if (consent && platform::text::trim(*consent) == "version") consent.reset();

  auto line = skill_calls::line(skill, run->script, run->args, skill_launch::available);
  if (!line) return line.error().to_json();

  gate::Call call{id, session, "skill.run", args, consent};
  auto perms = gate::folder_permissions(id);
  if (!perms) return dispatch::fail(perms.error());
  Value card = {{"argv", line->shown}, {"handle", run->handle}, {"source", run->source}};
  if (run->version) card["version"] = *run->version;
  auto passed = gate::pass(folder, call, *perms, false, card);
  if (auto* answer = std::get_if<dispatch::Result>(&passed)) return std::move(*answer);
  const auto& allowed = std::get<gate::Allowed>(passed);

  auto root = root_of(folder);
  if (!root) return root.error().to_json();
  fs::path cwd = *root;
  if (auto asked = string_member(args, "cwd")) {
    std::string rel(platform::text::trim(*asked));
    if (!rel.empty() && rel != ".") {
      auto resolved = resolve(*root, rel);
      if (!resolved) return resolved.error().to_json();
      std::error_code ec;
      if (!fs::is_directory(resolved->real, ec)) return failed(fmt::format("{}: not a folder", resolved->shown)).to_json();
      cwd = resolved->real;
    }
  }
  const commands::ExtraEnv env = {
      {"PELLORA_SKILL_DIR", skill.skill_dir ? platform::text::lossy(skill.skill_dir->native()) : std::string()},
      {"PELLORA_WORKSPACE", platform::text::lossy(root->native())}};
  auto ran = commands::run_line(*root, cwd, line->text, commands::time_limit(args), allowed.launcher,
                                gate::output_sink(a.channel("onOutput")), env);
  if (!ran) return ran.error().to_json();
  return gate::approved_as(skill_calls::run_result(*ran, line->shown).to_json(), allowed.approval);
}

}  // namespace client_calls
