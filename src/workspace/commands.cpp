#include "workspace/commands.hpp"
#include "platform/home.hpp"
#include "toolkit/tree.hpp"
#include "local_config/home.hpp"
#include "local_config/local_files.hpp"
#include "platform/files.hpp"
#include "local_config/workspaces.hpp"

namespace workspace {

namespace {

using dispatch::Kind;
using dispatch::Result;

Result recent(const dispatch::Args&, dispatch::Host&) {
  auto held = workspaces::hold();
  if (!held) return dispatch::fail(held.error());
  platform::Value out = platform::Value::array();
  for (const auto& r : workspaces::load(held->config_dir)) {
    auto v = r.to_json();
    std::error_code ec;
    v["exists"] = std::filesystem::is_directory(r.path, ec);
    out.push_back(std::move(v));
  }
  return out;
}

Result open(const dispatch::Args& a, dispatch::Host&) {
  const auto& path = a.str("path");
  auto held = workspaces::hold();
  if (!held) return dispatch::fail(held.error());
  const auto& dir = held->config_dir;
  auto list = workspaces::load(dir);
  auto home = home::home_from(false, home::user_home);
  if (auto own = local_config::home_now().home) {
    auto own_c = platform::files::real_path(*own);
    auto path_c = platform::files::real_path(path);
    if (own_c && path_c && platform::files::inside(*path_c, *own_c))
      return dispatch::fail("That is Pellora's own folder (your skills and settings): choose a project's folder.");
  }
  auto rec = workspaces::open(list, path, home, local_files::unix_now());
  if (!rec) return dispatch::fail(rec.error());
  if (auto saved = workspaces::save(dir, list); !saved) return dispatch::fail(saved.error());
  return rec->to_json();
}

Result forget(const dispatch::Args& a, dispatch::Host&) {
  const auto& id = a.str("id");
  auto held = workspaces::hold();
  if (!held) return dispatch::fail(held.error());
  const auto& dir = held->config_dir;
  auto list = workspaces::load(dir);
  std::erase_if(list, [&](const workspaces::Recent& r) { return r.id == id; });
  if (auto saved = workspaces::save(dir, list); !saved) return dispatch::fail(saved.error());
  return platform::Value();
}

Result tree(const dispatch::Args& a, dispatch::Host&) {
  auto folder = workspace_path(a.str("id"));
  if (!folder) return dispatch::fail(folder.error());
  if (!*folder) return dispatch::fail(workspaces::GONE);
  auto listing = client_calls::tree(**folder, a.str("path"));
  if (!listing) return dispatch::fail(listing.error());
  return *listing;
}

}  // namespace

void register_commands(dispatch::Registry& r) {
  r.add({"workspaces_recent", dispatch::Runs::serial, {}, recent});
  r.add({"workspaces_open", dispatch::Runs::serial, {{"path", Kind::string}}, open});
  r.add({"workspaces_forget", dispatch::Runs::serial, {{"id", Kind::string}}, forget});
  r.add({"workspaces_tree", dispatch::Runs::pool, {{"id", Kind::string}, {"path", Kind::string}}, tree});
}

}  // namespace workspace
