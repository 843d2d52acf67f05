/*
 * Binds command names to their handlers and argument lists: the agent call, the permission
 * commands and, through register_change_commands, the journal commands. The handlers that edit a
 * folder's settings hand a LocalChange to change_folder and share one helper for the answer. The
 * free flag takes another path: it belongs to a session, not to a folder.
 */
#include "client_calls/commands.hpp"

#include "client_calls/changes_commands.hpp"
#include "client_calls/client_call.hpp"
#include "gate/decision.hpp"
#include "local_config/folder_settings.hpp"
#include "local_config/workspaces.hpp"
#include "procs/runner.hpp"

namespace client_calls {

namespace {

using dispatch::Kind;
using dispatch::Result;
using local_files::LocalChange;

// A failure becomes the command's error. On success the returned string is passed on only if
// answer_rule is set, as for allow; the others answer null.
Result changed(std::expected<std::string, std::string> done, bool answer_rule) {
  if (!done) return dispatch::fail(done.error());
  return answer_rule ? platform::Value(*done) : platform::Value();
}

// Joins two sources: the folder's settings, found by id, and the free flag, found by session id.
Result permissions_get(const dispatch::Args& a, dispatch::Host&) {
  auto config = local_config::folder_config(a.str("id"));
  if (!config) return dispatch::fail(config.error());
  // The configuration can load while the id has no folder, so this is tested apart from the error
  // above.
  if (!config->folder) return dispatch::fail(workspaces::GONE);
  const auto& s = config->settings;
  platform::Value out = platform::Value::object();
  out["free"] = permissions::is_free(a.str("sessionId"));
  out["max_mode"] = s.max_mode;
  out["mode"] = s.mode;
  // An absent cap is written as null, so the key is there either way.
  out["mode_capped_by"] = s.mode_capped_by ? platform::Value(*s.mode_capped_by) : platform::Value();
  out["mode_source"] = s.mode_source;
  out["rules"] = s.allow;
  out["sandbox"] = commands::Launcher::platform().sandboxed();
  return out;
}

Result set_mode(const dispatch::Args& a, dispatch::Host&) {
  return changed(local_config::change_folder(a.str("id"), LocalChange::mode(a.str("mode"))), false);
}

// Takes no folder id and has no error path: the answer is null.
Result set_free(const dispatch::Args& a, dispatch::Host&) {
  permissions::set_free(a.str("sessionId"), a.boolean("on"));
  return platform::Value();
}

Result allow(const dispatch::Args& a, dispatch::Host&) {
  return changed(local_config::change_folder(a.str("id"), LocalChange::allow(a.str("rule"))), true);
}

Result disallow(const dispatch::Args& a, dispatch::Host&) {
  return changed(local_config::change_folder(a.str("id"), LocalChange::disallow(a.str("rule"))), false);
}

}  // namespace

void register_commands(dispatch::Registry& r) {
  // The gate reads settings files and runs tools: the whole call belongs on
  // the blocking pool, one thread per call, so calls never wait on each other.
  r.add({"client_call", dispatch::Runs::pool,
         {{"workspaceId", Kind::string},
          {"sessionId", Kind::string},
          {"kind", Kind::string},
          {"args", Kind::any},
          {"dest", Kind::string, true},
          {"consent", Kind::string, true},
          {"onOutput", Kind::channel}},
         client_call});
  r.add({"permissions_get", dispatch::Runs::pool, {{"id", Kind::string}, {"sessionId", Kind::string}}, permissions_get});
  r.add({"permissions_set_mode", dispatch::Runs::pool, {{"id", Kind::string}, {"mode", Kind::string}}, set_mode});
  // The one command here registered as a task and not on the pool; its handler only sets the
  // session's flag.
  r.add({"permissions_set_free", dispatch::Runs::task, {{"sessionId", Kind::string}, {"on", Kind::boolean}}, set_free});
  r.add({"permissions_allow", dispatch::Runs::pool, {{"id", Kind::string}, {"rule", Kind::string}}, allow});
  register_change_commands(r);
  r.add({"permissions_disallow", dispatch::Runs::pool, {{"id", Kind::string}, {"rule", Kind::string}}, disallow});
}

}  // namespace client_calls
