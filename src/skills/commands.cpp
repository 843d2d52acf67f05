#include "skills/commands.hpp"

#include "hub/client.hpp"
#include "skills/proposals.hpp"
#include "skills/skill_calls.hpp"

namespace skills {

namespace {

using dispatch::Kind;
using dispatch::Result;

// The SKILL.md of a local skill the user invokes.
Result local_skill_text(const dispatch::Args& a, dispatch::Host&) {
  auto skill = skill_calls::local_skill(a.opt_str("workspaceId"), a.str("handle"));
  if (!skill) return dispatch::fail(skill.error());
  auto value = skill_calls::invoked(*skill);
  if (!value) return dispatch::fail(value.error());
  return std::move(*value);
}

// A local skill proposed to the organization. Packing comes first, so a skill
// over a limit is told so even where no Hub is set up.
Result skill_propose(const dispatch::Args& a, dispatch::Host&) {
  auto skill = skill_calls::local_skill(a.opt_str("workspaceId"), a.str("handle"));
  if (!skill) return dispatch::fail(skill.error());
  auto archive = skill_calls::pack(*skill);
  if (!archive) return dispatch::fail(archive.error());
  auto proposal = skill_calls::proposal(*skill);
  auto client = hub::client();
  if (!client) return dispatch::fail(client.error());
  auto answer = client->propose_skill(proposal, std::move(*archive));
  if (!answer) return dispatch::fail(answer.error().display());
  return std::move(*answer);
}

}  // namespace

void register_commands(dispatch::Registry& r) {
  r.add({"local_skill_text", dispatch::Runs::pool, {{"workspaceId", Kind::string, true}, {"handle", Kind::string}},
         local_skill_text});
  r.add({"skill_propose", dispatch::Runs::pool, {{"workspaceId", Kind::string, true}, {"handle", Kind::string}},
         skill_propose});
}

}  // namespace skills
