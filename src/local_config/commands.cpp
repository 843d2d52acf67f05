#include "app/commands.hpp"
#include "local_config/instructions.hpp"
#include "workspace/workspaces.hpp"

namespace local_config {

namespace {

using dispatch::Kind;
using dispatch::Result;

Result instructions_of(const dispatch::Args& a, dispatch::Host&) {
  auto folder = workspace_path(a.str("workspaceId"));
  if (!folder) return dispatch::fail(folder.error());
  if (!*folder) return platform::Value();
  auto r = instructions::root(**folder);
  return r ? r->to_json() : platform::Value();
}

Result nested_instructions(const dispatch::Args& a, dispatch::Host&) {
  auto folder = workspace_path(a.str("workspaceId"));
  if (!folder) return dispatch::fail(folder.error());
  if (!*folder) return platform::Value::array();
  return instructions::nested(**folder, a.str("kind"), a.json("args"));
}

}  // namespace

void register_commands(dispatch::Registry& r) {
  r.add({"workspace_instructions", dispatch::Runs::pool, {{"workspaceId", Kind::string}}, instructions_of});
  r.add({"workspace_nested_instructions", dispatch::Runs::pool,
         {{"workspaceId", Kind::string}, {"kind", Kind::string}, {"args", Kind::any}}, nested_instructions});
}

}  // namespace local_config
