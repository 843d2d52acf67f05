// The save folder's commands, the projects folder's commands and the move of
// a chat to another folder.
#include <system_error>

#include "hub/client.hpp"
#include "local_config/home.hpp"
#include "local_config/local_files.hpp"
#include "local_config/workspaces.hpp"
#include "platform/dirs.hpp"
#include "platform/files.hpp"
#include "platform/home.hpp"
#include "platform/os_open.hpp"
#include "platform/text.hpp"
#include "workspace/commands.hpp"
#include "workspace/projects.hpp"
#include "workspace/save_folder.hpp"

namespace workspace {
namespace {

namespace fs = std::filesystem;
using dispatch::Kind;
using dispatch::Result;

// The path is made valid text for the JSON answer. is_directory gets an error code, so a folder
// that can't be looked at reads as not existing instead of throwing.
platform::Value info_of(const Index& index) {
  auto dir = folder_of(index);
  std::error_code ec;
  platform::Value v = platform::Value::object();
  v["dir"] = platform::text::lossy(dir.string());
  v["exists"] = fs::is_directory(dir, ec);
  v["auto_save"] = index.auto_save;
  v["auto_attach"] = index.auto_attach;
  return v;
}

Result info(const dispatch::Args&, dispatch::Host&) {
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  return info_of(load(*config));
}

Result configure(const dispatch::Args& a, dispatch::Host&) {
  // Held from the load to the save, so a change another command makes to the index in between
  // can't be overwritten.
  auto held = LOCK.lock();
  if (!held) return dispatch::fail(held.error());
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  auto index = load(*config);
  if (auto dir = a.opt_str("dir")) {
    // A relative path ends the command before the save, so the two switches sent along with it
    // aren't stored either.
    if (!fs::path(*dir).is_absolute()) return dispatch::fail(*dir + ": choose a folder");
    index.dir = *dir;
  }
  // An argument that wasn't sent leaves its field as it is; false is a value of its own and is
  // stored.
  if (auto v = a.opt_bool("autoSave")) index.auto_save = *v;
  if (auto v = a.opt_bool("autoAttach")) index.auto_attach = *v;
  if (auto saved = save(*config, index); !saved) return dispatch::fail(saved.error());
  return info_of(index);
}

Result save_file(const dispatch::Args& a, dispatch::Host&) {
  const auto& file_id = a.str("fileId");
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  // A file that is already saved is answered from here, with neither a download nor the lock.
  if (auto saved = saved_path(*config, file_id)) return platform::text::lossy(saved->string());
  // The download runs without the lock, so saves of other files go on meanwhile.
  auto hub = hub::client();
  if (!hub) return dispatch::fail(hub.error());
  auto bytes = hub->download_file(file_id);
  if (!bytes) return dispatch::fail(bytes.error().display());
  auto held = LOCK.lock();
  if (!held) return dispatch::fail(held.error());
  // Loaded only now, under the lock: the index may have changed during the download, and saving an
  // older copy would drop those changes.
  auto index = load(*config);
  auto target = place(index, a.str("sessionId"), a.str("label"), file_id, a.str("name"));
  // No target means nothing is to be written: the answer is the path the index holds for this id,
  // and the downloaded bytes are dropped.
  if (!target) return platform::text::lossy(index.files[file_id]);
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return dispatch::fail(target->parent_path().string() + ": " + ec.message());
  // A new file next to the user's own: created exclusively, never over one.
  if (auto written = platform::files::write_new(*target, *bytes); !written)
    return dispatch::fail(target->string() + ": " + written.error());
  // The entry is made only after the file is written, so a failed write leaves no path in the
  // index that leads nowhere.
  index.files[file_id] = target->string();
  if (auto saved = save(*config, index); !saved) return dispatch::fail(saved.error());
  return platform::text::lossy(target->string());
}

// A file of the save folder to a chat; the index remembers where it came from.
Result upload(const dispatch::Args& a, dispatch::Host&) {
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  // The path comes from the caller, so it first goes through inside() with the save folder; from
  // here on only the path that returns is used, for the upload as well as for the index.
  auto real = inside(folder_of(load(*config)), a.str("path"));
  if (!real) return dispatch::fail(real.error());
  auto answer = hub::upload_local(a.str("sessionId"), *real, a.channel("onProgress"));
  if (!answer) return dispatch::fail(answer.error());
  // Taken after the upload, so a long transfer doesn't hold up the other commands; the index is
  // loaded again for the same reason as in save_file().
  auto held = LOCK.lock();
  if (!held) return dispatch::fail(held.error());
  auto index = load(*config);
  // An answer without a string file_id is not an error: the upload is done, and just the index
  // entry is skipped.
  if (auto id = answer->find("file_id"); answer->is_object() && id != answer->end() && id->is_string()) {
    index.files[id->get<std::string>()] = real->string();
    if (auto saved = save(*config, index); !saved) return dispatch::fail(saved.error());
  }
  return std::move(*answer);
}

// A chat file opened with its default app: the save folder's copy when there
// is one, else a fresh download into the cache folder.
Result open_chat_file(const dispatch::Args& a, dispatch::Host&) {
  const auto& file_id = a.str("fileId");
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  if (auto saved = saved_path(*config, file_id)) {
    if (auto opened = os_open::open_path(*saved); !opened) return dispatch::fail(opened.error());
    return platform::Value();
  }
  auto hub = hub::client();
  if (!hub) return dispatch::fail(hub.error());
  auto bytes = hub->download_file(file_id);
  if (!bytes) return dispatch::fail(bytes.error().display());
  auto cache = platform::dirs::cache_dir(platform::dirs::env);
  if (!cache) return dispatch::fail("no cache folder: neither XDG_CACHE_HOME nor HOME is set");
  // Each file id has its own folder, so two chat files with the same name don't replace each
  // other. Both the id and the name go through safe_name() before they become path components.
  auto dir = *cache / "files" / safe_name(file_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return dispatch::fail(ec.message());
  auto file = dir / safe_name(a.str("name"));
  // A copy from an earlier opening is replaced. The index isn't touched, so the cached file
  // doesn't count as saved and the next opening downloads it again.
  if (auto written = platform::files::write_atomic(file, *bytes, false); !written) return dispatch::fail(written.error());
  if (auto opened = os_open::open_path(file); !opened) return dispatch::fail(opened.error());
  return platform::Value();
}

Result reveal(const dispatch::Args& a, dispatch::Host&) {
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  auto file_id = a.opt_str("fileId");
  // Without a file id the save folder itself is opened, and created first, since it may not exist
  // before the first save.
  if (!file_id) {
    auto dir = folder_of(load(*config));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return dispatch::fail(dir.string() + ": " + ec.message());
    if (auto opened = os_open::open_path(dir); !opened) return dispatch::fail(opened.error());
    return platform::Value();
  }
  auto saved = saved_path(*config, *file_id);
  // A fixed word instead of a sentence; whoever tells this case apart from other errors depends on
  // its exact spelling.
  if (!saved) return dispatch::fail("not_saved");
  if (auto shown = os_open::reveal(*saved); !shown) return dispatch::fail(shown.error());
  return platform::Value();
}

Result files(const dispatch::Args&, dispatch::Host&) {
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  platform::Value out = platform::Value::array();
  // The listing starts from the folder, not from the entries of the index.
  for (const auto& e : list(folder_of(load(*config)))) out.push_back(e.to_json());
  return out;
}

// Drops the reason for a failure; the commands below answer with their own "no home folder".
std::optional<fs::path> user_home() {
  auto home = home::home_from(false, home::user_home);
  if (!home) return std::nullopt;
  return fs::path(*home);
}

Result projects_get(const dispatch::Args&, dispatch::Host&) {
  auto home = user_home();
  if (!home) return dispatch::fail("no home folder");
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  // The folder in effect, set or default. It is not created here, so the path may not exist yet.
  return platform::text::lossy(projects::folder(*config, *home).string());
}

Result projects_set(const dispatch::Args& a, dispatch::Host&) {
  auto home = user_home();
  if (!home) return dispatch::fail("no home folder");
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  auto set = projects::set_projects_dir(*config, a.str("dir"), *home);
  if (!set) return dispatch::fail(set.error());
  return platform::text::lossy(set->string());
}

// Fails in two ways. Trouble with the configuration, the home folder or the stored list is a
// failed command; a refused or failed move is a normal answer, with the outcome under "answer" and
// null under "workspace".
Result switch_folder(const dispatch::Args& a, dispatch::Host&) {
  std::optional<fs::path> current;
  if (auto id = a.opt_str("workspaceId")) {
    auto folder = workspace_path(*id);
    if (!folder) return dispatch::fail(folder.error());
    // The outer optional tells whether the lookup worked, the inner one whether there is a folder.
    // Without one `current` stays empty, and prepare() then has no files to bring.
    if (*folder) current = fs::path(**folder);
  }
  auto config = local_config::config_dir();
  if (!config) return dispatch::fail(config.error());
  auto home = user_home();
  if (!home) return dispatch::fail("no home folder");
  const auto& args = a.json("args");
  auto mode_it = args.is_object() ? args.find("mode") : args.end();
  std::string mode = args.is_object() && mode_it != args.end() && mode_it->is_string() ? mode_it->get<std::string>() : "";

  auto answer = [](const client_calls::Outcome& outcome, platform::Value workspace) {
    platform::Value v = platform::Value::object();
    v["answer"] = outcome.to_json();
    v["workspace"] = std::move(workspace);
    return v;
  };
  // Arguments that are no object are replaced by an empty one, which prepare() refuses for the
  // missing approval.
  auto prepared = projects::prepare(*config, *home, current, args.is_object() ? args : platform::Value::object());
  if (!prepared) return answer(prepared.error(), nullptr);

  // The list is held only after prepare(), which may copy many files, and is loaded under the hold
  // so that no other change to it is lost.
  auto held = workspaces::hold();
  if (!held) return dispatch::fail(held.error());
  auto list = workspaces::load(held->config_dir);
  // Puts the folder into the loaded list, which reaches the disk only with the save below. If this
  // fails, a folder made by prepare() stays where it is.
  auto record = workspaces::open(list, prepared->path.string(), home->string(), local_files::unix_now());
  if (!record) return answer(client_calls::Outcome::failure(record.error()), nullptr);
  if (auto saved = workspaces::save(held->config_dir, list); !saved) return dispatch::fail(saved.error());
  auto value = projects::value(mode, *record, prepared->created, prepared->copied, prepared->left_out);
  return answer(client_calls::Outcome::of(std::move(value)), record->to_json());
}

}  // namespace

// A third value of true marks an argument that may be missing; the handlers read those with
// opt_str or opt_bool, so the two must be changed together. The three commands that talk to the
// hub run under Runs::hub, the others under Runs::pool.
void register_save_folder(dispatch::Registry& r) {
  r.add({"workspace_info", dispatch::Runs::pool, {}, info});
  r.add({"workspace_configure", dispatch::Runs::pool,
         {{"dir", Kind::string, true}, {"autoSave", Kind::boolean, true}, {"autoAttach", Kind::boolean, true}},
         configure});
  r.add({"workspace_save", dispatch::Runs::hub,
         {{"sessionId", Kind::string}, {"label", Kind::string}, {"fileId", Kind::string}, {"name", Kind::string}},
         save_file});
  r.add({"workspace_reveal", dispatch::Runs::pool, {{"fileId", Kind::string, true}}, reveal});
  r.add({"workspace_files", dispatch::Runs::pool, {}, files});
  r.add({"workspace_upload", dispatch::Runs::hub,
         {{"sessionId", Kind::string}, {"path", Kind::string}, {"onProgress", Kind::channel}}, upload});
  r.add({"open_file", dispatch::Runs::hub, {{"fileId", Kind::string}, {"name", Kind::string}}, open_chat_file});
  r.add({"projects_dir_get", dispatch::Runs::pool, {}, projects_get});
  r.add({"projects_dir_set", dispatch::Runs::pool, {{"dir", Kind::string}}, projects_set});
  r.add({"workspace_switch", dispatch::Runs::pool, {{"workspaceId", Kind::string, true}, {"args", Kind::any}},
         switch_folder});
}

}  // namespace workspace
