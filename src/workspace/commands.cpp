#include "workspace/commands.hpp"
#include "hub/client.hpp"
#include "platform/os_open.hpp"
#include "toolkit/paths.hpp"
#include "workspace/local_links.hpp"
#include "workspace/pages.hpp"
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

// The folder of an open chat's workspace, or why there is none.
std::expected<std::filesystem::path, std::string> folder_of(const std::string& id) {
  auto folder = workspace_path(id);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return std::unexpected(std::string(workspaces::GONE));
  return std::filesystem::path(**folder);
}

Result open_link(const dispatch::Args& a, dispatch::Host&) {
  auto folder = folder_of(a.str("workspaceId"));
  if (!folder) return dispatch::fail(folder.error());
  auto file = local_links::target(*folder, a.str("href"));
  if (!file) return dispatch::fail(file.error());
  if (auto opened = os_open::open_path(*file); !opened) return dispatch::fail(opened.error());
  return platform::Value();
}

Result page_url_of_link(const dispatch::Args& a, dispatch::Host&) {
  const auto& href = a.str("href");
  auto folder = folder_of(a.str("workspaceId"));
  if (!folder) return dispatch::fail(folder.error());
  auto file = local_links::target(*folder, href);
  if (!file) return dispatch::fail(file.error());
  if (!local_links::is_page(*file)) return dispatch::fail(href + ": not a page");
  std::error_code ec;
  auto root = std::filesystem::canonical(*folder, ec);
  if (ec) return dispatch::fail("the folder is not available: " + ec.message());
  auto rel = client_calls::relative(root, *file);
  platform::Value out = platform::Value::object();
  out["path"] = rel;
  out["url"] = pages::mount(root, rel);
  return out;
}

Result page_url(const dispatch::Args& a, dispatch::Host&) {
  auto hub = hub::client();
  if (!hub) return dispatch::fail(hub.error());
  auto bytes = hub->download_file(a.str("fileId"));
  if (!bytes) return dispatch::fail(bytes.error().display());
  if (bytes->size() > pages::MAX_KEPT) return dispatch::fail("too_large");
  return pages::keep(std::move(*bytes));
}

Result open_url(const dispatch::Args& a, dispatch::Host&) {
  const auto& url = a.str("url");
  if (!url.starts_with("https://") && !url.starts_with("http://")) return dispatch::fail("refusing to open " + url);
  if (auto opened = os_open::open_url(url); !opened) return dispatch::fail(opened.error());
  return platform::Value();
}

}  // namespace

void register_commands(dispatch::Registry& r) {
  r.add({"workspaces_recent", dispatch::Runs::serial, {}, recent});
  r.add({"workspaces_open", dispatch::Runs::serial, {{"path", Kind::string}}, open});
  r.add({"workspaces_forget", dispatch::Runs::serial, {{"id", Kind::string}}, forget});
  r.add({"workspaces_tree", dispatch::Runs::pool, {{"id", Kind::string}, {"path", Kind::string}}, tree});
  r.add({"workspace_open_link", dispatch::Runs::pool, {{"workspaceId", Kind::string}, {"href", Kind::string}}, open_link});
  r.add({"workspace_page_url", dispatch::Runs::pool, {{"workspaceId", Kind::string}, {"href", Kind::string}},
         page_url_of_link});
  r.add({"page_url", dispatch::Runs::hub, {{"fileId", Kind::string}}, page_url});
  r.add({"open_url", dispatch::Runs::pool, {{"url", Kind::string}}, open_url});
}

}  // namespace workspace
