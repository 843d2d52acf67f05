/*
 * Answers the three commands on a chat's change journal: list, diff and undo. Each handler first
 * calls journal_of, which turns the workspace and session ids into the journal and the folder's
 * canonical root, then passes that root to a journal method. The variant that comes back becomes
 * either JSON or an error text. Nothing is kept between calls, so the folder is looked up afresh
 * for each command.
 */
#include "client_calls/changes_commands.hpp"

#include "local_config/home.hpp"
#include "local_config/workspaces.hpp"

namespace fs = std::filesystem;

namespace client_calls {

namespace {

using dispatch::Kind;
using dispatch::Result;

Result list(const dispatch::Args& a, dispatch::Host&) {
  auto j = journal_of(a.str("workspaceId"), a.str("sessionId"));
  if (!j) return dispatch::fail(j.error());
  return j->first.list(j->second);
}

Result diff(const dispatch::Args& a, dispatch::Host&) {
  auto j = journal_of(a.str("workspaceId"), a.str("sessionId"));
  if (!j) return dispatch::fail(j.error());
  auto d = j->first.diff(j->second, a.str("path"));
  // The string alternative is read last, once the other two are ruled out: std::get throws on the
  // wrong alternative.
  if (auto* v = std::get_if<platform::Value>(&d)) return std::move(*v);
  if (std::holds_alternative<changes::NotFound>(d)) return dispatch::fail(std::string(changes::NOT_CHANGED));
  return dispatch::fail(std::get<std::string>(d));
}

Result undo(const dispatch::Args& a, dispatch::Host&) {
  auto j = journal_of(a.str("workspaceId"), a.str("sessionId"));
  if (!j) return dispatch::fail(j.error());
  const bool force = a.boolean("force");
  const auto path = a.opt_str("path");
  if (!path) return j->first.undo_all(j->second, force);
  const std::string& p = *path;
  auto r = j->first.undo(j->second, p, force);
  // Both arrays are present even when empty. Undoing a.txt gives left [] and undo ["a.txt"].
  platform::Value out = platform::Value::object();
  out["left"] = platform::Value::array();
  out["undo"] = platform::Value::array();
  if (std::holds_alternative<std::monostate>(r)) {
    out["undo"].push_back(p);
    return out;
  }
  // A file changed since is a successful answer with an entry in left, not a failed command, so
  // the caller can tell it from an error.
  if (std::holds_alternative<changes::ChangedSince>(r)) {
    platform::Value l = platform::Value::object();
    l["changed_since"] = true;
    l["error"] = changes::CHANGED_SINCE;
    l["path"] = p;
    out["left"].push_back(std::move(l));
    return out;
  }
  if (std::holds_alternative<changes::NotFound>(r)) return dispatch::fail(std::string(changes::NOT_CHANGED));
  return dispatch::fail(std::get<std::string>(r));
}

}  // namespace

std::expected<std::pair<changes::Journal, fs::path>, std::string> journal_of(const std::string& workspace,
                                                                            const std::string& session) {
  // Two layers: the outer one holds a lookup error, the inner one is empty when the id has no
  // folder.
  auto folder = workspace_path(workspace);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return std::unexpected(std::string("that folder is no longer open in Pellora"));
  std::error_code ec;
  // canonical fails on a path that doesn't exist, so a deleted folder stops here. It also resolves
  // links, giving the journal one spelling of the root.
  auto root = fs::canonical(fs::path(**folder), ec);
  if (ec) return std::unexpected(std::string("that folder is no longer there"));
  auto config = local_config::config_dir();
  if (!config) return std::unexpected(config.error());
  auto j = changes::Journal::of(*config, workspace, session);
  if (!j) return std::unexpected(j.error());
  return std::pair{std::move(*j), std::move(root)};
}

void register_change_commands(dispatch::Registry& r) {
  // Journal work reads and writes files: on the blocking pool.
  r.add({"changes_list", dispatch::Runs::pool, {{"workspaceId", Kind::string}, {"sessionId", Kind::string}}, list});
  r.add({"changes_diff", dispatch::Runs::pool,
         {{"workspaceId", Kind::string}, {"sessionId", Kind::string}, {"path", Kind::string}}, diff});
  r.add({"changes_undo", dispatch::Runs::pool,
         {{"workspaceId", Kind::string},
          {"sessionId", Kind::string},
          {"path", Kind::string, true},
          {"force", Kind::boolean}},
         undo});
}

}  // namespace client_calls
