/*
 * Implements the desktop commands for project folders: the recent list, browsing a folder, opening
 * links and pages, and exporting or importing a folder as a zip. Each handler takes its named
 * arguments, returns a JSON value on success, and turns an error from the layers below into a
 * failure message. The recent list lives on disk and is the state these handlers share: each one
 * loads it under a hold, and those that change it save it before answering. Registration at the
 * end ties names, argument types and the way of running to the handlers.
 */
#include "workspace/commands.hpp"

#include <cctype>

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
#include "platform/text.hpp"
#include "toolkit/paths.hpp"
#include "workspace/extraction.hpp"
#include "workspace/pack.hpp"
#include "workspace/unzip.hpp"
#include "workspace/walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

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
    // The error code keeps an unreachable path from throwing. A folder that is gone stays in the
    // list, marked false, until it is forgotten.
    v["exists"] = std::filesystem::is_directory(r.path, ec);
    out.push_back(std::move(v));
  }
  return out;
}

Result open(const dispatch::Args& a, dispatch::Host&) {
  const auto& path = a.str("path");
  // The hold is taken before the list is loaded and lasts until the handler returns, so load,
  // change and save all fall within it.
  auto held = workspaces::hold();
  if (!held) return dispatch::fail(held.error());
  const auto& dir = held->config_dir;
  auto list = workspaces::load(dir);
  auto home = home::home_from(false, home::user_home);
  if (auto own = local_config::home_now().home) {
    // Both paths go through real_path before they are compared, because a comparison of the text
    // as typed could be misled by a different spelling of the same folder.
    auto own_c = platform::files::real_path(*own);
    auto path_c = platform::files::real_path(path);
    if (own_c && path_c && platform::files::inside(*path_c, *own_c))
      return dispatch::fail("That is Pellora's own folder (your skills and settings): choose a project's folder.");
  }
  // This call works on the list in memory; nothing lasts until the save below. If that save fails,
  // the command fails too and the record isn't returned.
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
  // An unknown id removes nothing, and the command still saves and succeeds, so forgetting the
  // same folder twice is harmless.
  std::erase_if(list, [&](const workspaces::Recent& r) { return r.id == id; });
  if (auto saved = workspaces::save(dir, list); !saved) return dispatch::fail(saved.error());
  return platform::Value();
}

Result tree(const dispatch::Args& a, dispatch::Host&) {
  auto folder = workspace_path(a.str("id"));
  if (!folder) return dispatch::fail(folder.error());
  // There are two layers to test: the outer one carries an error message, and an empty inner one
  // means the workspace's folder is gone. Reading the folder before both tests would be undefined.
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
  // relative answers with an empty string for a file not strictly below its base, so the root has
  // to be canonical to match a real file path.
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
  // The size is known only after the download, so this bounds what is kept in memory for pages,
  // not what is fetched. The message is a fixed code, not a sentence.
  if (bytes->size() > pages::MAX_KEPT) return dispatch::fail("too_large");
  return pages::keep(std::move(*bytes));
}

Result open_url(const dispatch::Args& a, dispatch::Host&) {
  const auto& url = a.str("url");
  if (!url.starts_with("https://") && !url.starts_with("http://")) return dispatch::fail("refusing to open " + url);
  if (auto opened = os_open::open_url(url); !opened) return dispatch::fail(opened.error());
  return platform::Value();
}

// Contact links of an answer (mail, chat rooms) go to the system's handler
// for their scheme; only these schemes, so no other kind of address starts
// an app through this command.
bool contact_scheme(const std::string& url) {
  // The scheme is what stands before the first colon, compared in lower case: "MailTo:someone"
  // gives "mailto" and passes, while text without a colon is refused.
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "mailto" || scheme == "irc" || scheme == "ircs" || scheme == "xmpp";
}

Result open_contact_link(const dispatch::Args& a, dispatch::Host&) {
  const auto& url = a.str("url");
  // The length 3 must be given: the set starts with a NUL, and a view built from the bare literal
  // would end there and match nothing.
  if (!contact_scheme(url) || url.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
    return dispatch::fail("refusing to open " + url);
  if (auto opened = os_open::open_url(url); !opened) return dispatch::fail(opened.error());
  return platform::Value();
}

// Saves the chat's folder as a zip the user chose.
Result export_zip(const dispatch::Args& a, dispatch::Host&) {
  namespace fs = std::filesystem;
  auto folder = workspace_path(a.str("workspaceId"));
  if (!folder) return dispatch::fail(folder.error());
  if (!*folder) return dispatch::fail(workspaces::GONE);
  auto root = client_calls::root_of(**folder);
  if (!root) return dispatch::fail(root.error().message());
  fs::path path = a.str("path");
  // Compared where the zip would really land, links resolved as far as they exist.
  auto landing = client_calls::real_of(*root, path.string());
  // real_of places a relative path onto the root, so a plain "out.zip" counts as inside the folder
  // and is refused.
  if (platform::files::inside(landing, *root)) return dispatch::fail("Save the zip outside the folder it packs.");
  // The temporary zip is written in the folder it will end up in, which keeps both names on one
  // file system when persist puts it in place.
  auto temp_dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  auto packed = zips::pack(*root, client_calls::name_of(*root), a.boolean("includeGit"), zips::EXPORT_LIMIT, temp_dir);
  if (!packed) return dispatch::fail(packed.error().message());
  // The summary is made while the packed zip is still whole, and it is returned only if persist
  // succeeds.
  auto summary = packed->summary(platform::text::lossy(path.filename().string()));
  if (auto kept = packed->zip.persist(path); !kept)
    return dispatch::fail(fmt::format("{}: {}", a.str("path"), kept.error()));
  return summary;
}

// Imports a zip the user chose as a new project folder.
Result import_zip(const dispatch::Args& a, dispatch::Host&) {
  const auto& zip_path = a.str("zipPath");
  // The leading :: is required, since a plain open in this namespace means the command handler
  // above.
  zips::Fd fd(::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return dispatch::fail(fmt::format("{}: {}", zip_path, platform::files::errno_text(errno)));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return dispatch::fail(fmt::format("{}: {}", zip_path, platform::files::errno_text(errno)));
  // The bound is 4096 MiB, and a zip of exactly that size passes. The size comes from the same
  // descriptor that is unpacked, so replacing the file at that path in between can't get round it.
  if (static_cast<std::uint64_t>(st.st_size) > 4294967296ULL)
    return dispatch::fail(fmt::format("The zip is {} MB; at most {} MB are imported.",
                                      static_cast<std::uint64_t>(st.st_size) / zips::MiB, 4096));
  auto done = zips::unpack_into(fd.get(), a.str("dest"));
  if (!done) return dispatch::fail(done.error().message());
  return *done;
}

Result import_default(const dispatch::Args& a, dispatch::Host&) {
  auto h = home::home_from(false, home::user_home);
  if (!h) return dispatch::fail("no home folder");
  return platform::text::lossy(zips::default_dest(*h, a.str("name")).string());
}

}  // namespace

// The argument names and types given here must match what each handler reads, so a rename has to
// be made in both places. The three commands that load the recent list themselves are serial,
// while those that walk folders, pack or unpack run in the pool.
void register_commands(dispatch::Registry& r) {
  r.add({"workspaces_recent", dispatch::Runs::serial, {}, recent});
  r.add({"workspaces_open", dispatch::Runs::serial, {{"path", Kind::string}}, open});
  r.add({"workspaces_forget", dispatch::Runs::serial, {{"id", Kind::string}}, forget});
  r.add({"workspace_export_zip", dispatch::Runs::pool,
         {{"workspaceId", Kind::string}, {"path", Kind::string}, {"includeGit", Kind::boolean}}, export_zip});
  r.add({"workspace_import_zip", dispatch::Runs::pool, {{"zipPath", Kind::string}, {"dest", Kind::string}}, import_zip});
  r.add({"zip_import_default", dispatch::Runs::pool, {{"name", Kind::string}}, import_default});
  r.add({"workspaces_tree", dispatch::Runs::pool, {{"id", Kind::string}, {"path", Kind::string}}, tree});
  r.add({"workspace_open_link", dispatch::Runs::pool, {{"workspaceId", Kind::string}, {"href", Kind::string}}, open_link});
  r.add({"workspace_page_url", dispatch::Runs::pool, {{"workspaceId", Kind::string}, {"href", Kind::string}},
         page_url_of_link});
  r.add({"page_url", dispatch::Runs::hub, {{"fileId", Kind::string}}, page_url});
  r.add({"open_url", dispatch::Runs::pool, {{"url", Kind::string}}, open_url});
  r.add({"open_contact_link", dispatch::Runs::pool, {{"url", Kind::string}}, open_contact_link});
  register_save_folder(r);
}

}  // namespace workspace
