/*
 * Carries out one agent call, steered by the route that the tool table gives for its kind. Browser
 * calls leave first; skill, preview, export and import calls are handed to their own functions
 * once the folder is known. The remaining kinds must pass the gate, then run with the chat's
 * journal, or without one when they run outside the folder. Their result, including an error found
 * after the gate, goes through gate::ran.
 */
#include "client_calls/client_call.hpp"

#include <algorithm>

#include "client_calls/browser_call.hpp"
#include "client_calls/gate.hpp"
#include "client_calls/downloads.hpp"
#include "client_calls/exchange.hpp"
#include "client_calls/run_in.hpp"
#include "client_calls/skill_call.hpp"
#include "gate/changes.hpp"
#include "local_config/folder_settings.hpp"
#include "local_config/home.hpp"
#include "local_config/workspaces.hpp"
#include "toolkit/paths.hpp"
#include "toolkit/tool_kinds.hpp"
#include "workspace/tars.hpp"

namespace fs = std::filesystem;

namespace client_calls {

namespace {

// Calls of these kinds may name paths outside the folder; in Fully free mode
// they run where their paths lead.
bool may_leave(const ToolKind* row) { return row && row->may_leave; }

// fs.save: a link download, or a chat file.
Outcome save_call(const fs::path& where, const std::string& session, const platform::Value& args,
                  changes::Journal* journal, const dispatch::ChannelPtr& output) {
  // Arguments with neither a url nor a ticket mean a file from the chat session.
  if (!downloads::is_link(args)) return exchange::save_from_session(where, session, args, journal);
  auto root = root_of(where);
  if (!root) return root.error();
  downloads::Web web;
  auto progress = [&](std::uint64_t done, std::optional<std::uint64_t> total) {
    if (output) output->send({{"stream", "stdout"}, {"text", downloads::progress_line(done, total)}});
  };
  return downloads::save(args, *root, web, progress, journal,
                         archives::env_size("PELLORA_MAX_DOWNLOAD", downloads::DEFAULT_MAX), downloads::now());
}

}  // namespace

dispatch::Result client_call(const dispatch::Args& a, dispatch::Host&) {
  const std::string& id = a.str("workspaceId");
  const std::string& session = a.str("sessionId");
  const std::string& kind = a.str("kind");
  const platform::Value& args = a.json("args");
  const auto output = a.channel("onOutput");

  const ToolKind* row = tool_kind(kind);
  // A kind missing from the table gets Route::none, falls through the switch and still meets the
  // gate.
  const Route route = row ? row->route : Route::none;
  // This comes before the folder lookup because browsing also works in a chat without a folder,
  // which the check below refuses.
  if (route == Route::browser) return browser_call(a);

  auto folder = workspace_path(id);
  if (!folder) return dispatch::fail(folder.error());
  if (!*folder) return refused(workspaces::GONE).to_json();

  switch (route) {
    case Route::skill:
      return skill_call(fs::path(**folder), a);
    case Route::preview:
      return exchange::export_to_session(**folder, session, args, "preview", output).to_json();
    case Route::not_yet:
      return refused(NOT_YET).to_json();
    case Route::export_:
      return exchange::export_to_session(**folder, session, args, "export", output).to_json();
    case Route::import:
      return exchange::import_from_session(session, args, a.opt_str("dest").value_or("")).to_json();
    default:
      break;
  }

  // The folder's settings are resolved once for the whole call.
  auto perms = gate::folder_permissions(id);
  if (!perms) return dispatch::fail(perms.error());
  gate::Call call{id, session, kind, args, a.opt_str("consent")};
  auto passed = gate::pass(fs::path(**folder), call, *perms, perms->check);
  // pass yields either a finished answer, such as a consent card, or Allowed. The reference taken
  // next points into passed, so passed must stay alive and unmoved until the end.
  if (auto* answer = std::get_if<dispatch::Result>(&passed)) return std::move(*answer);
  const auto& run = std::get<gate::Allowed>(passed);

  fs::path where = **folder;
  platform::Value call_args = args;
  // A call that runs outside the folder never has the chat's change journal.
  std::optional<changes::Journal> chat_journal;
  bool outside = false;
  std::optional<platform::Value> result;
  if (std::holds_alternative<commands::Launcher::Free>(run.launcher.form) && may_leave(row)) {
    if (auto root = root_of(where); !root) {
      // Errors here are stored rather than returned, so that they too reach gate::ran; a stored
      // result also skips the journal and the run.
      result = root.error().to_json();
    } else if (auto moved = anywhere(*root, kind, args); !moved) {
      result = moved.error().to_json();
    } else {
      call_args = std::move(moved->second);
      // The rewritten arguments apply either way, but only a base other than the root counts as
      // outside.
      if (moved->first != *root) {
        where = moved->first;
        outside = true;
      }
    }
  }
  if (!result && !outside) {
    auto config = local_config::config_dir();
    // A journal that can't be opened ends the call before the tool has run, so no change goes
    // unrecorded.
    if (!config) return dispatch::fail(config.error());
    auto j = changes::Journal::of(*config, id, session);
    if (!j) return dispatch::fail(j.error());
    chat_journal = std::move(*j);
  }
  // Points into chat_journal, which must outlive the run; null means no journal is kept for this
  // call.
  changes::Journal* journal = chat_journal ? &*chat_journal : nullptr;
  if (!result) {
    if (route == Route::save)
      result = save_call(where, session, call_args, journal, output).to_json();
    else
      result = gate::run_allowed(where, kind, call_args, run, session, journal, perms->check, output);
  }
  return gate::ran(call, std::move(*result), run);
}

}  // namespace client_calls
