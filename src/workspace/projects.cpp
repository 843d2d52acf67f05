/*
 * Keeps one setting, the folder that holds the user's projects, and prepares the folder a chat
 * moves to. prepare() takes one of two paths: "open" looks a label up among the recent workspaces
 * and leaves the disk alone, while "new" checks the name, resolves the projects folder, makes the
 * child folder and may copy the current folder's files into it. The name is checked before
 * anything is created, and the copy comes last. The caller then records the workspace and passes
 * the counts to value() for the JSON answer. The setting isn't cached here: folder() reads it from
 * disk on each call.
 */
#include "workspace/projects.hpp"

#include <sys/stat.h>

#include <system_error>

#include "local_config/instructions.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/words.hpp"
#include "toolkit/paths.hpp"
#include "workspace/pack.hpp"

namespace projects {
namespace {

namespace fs = std::filesystem;
using client_calls::Outcome;

constexpr std::string_view FILE_NAME = "projects.json";
constexpr std::size_t MAX_NAME_CHARS = 80;

// A root is its own parent: "/" gives "/" again, while "/Users" gives "/" and so is not one.
bool is_root(const fs::path& p) { return p.parent_path() == p; }

std::string error_text(const std::error_code& ec) { return ec.message(); }

// The current folder's files copied into the new one: how many, and how many
// entries the copy left out.
std::expected<std::pair<std::uint64_t, std::uint64_t>, Outcome> bring_files(const fs::path& current,
                                                                            const fs::path& target) {
  auto root = client_calls::root_of(current);
  if (!root) return std::unexpected(root.error());
  auto copied = zips::copy_into(*root, target, BRING_CAP);
  if (!copied) return std::unexpected(copied.error());
  const auto& out = copied->left_out;
  // secrets and folders are lists, so their sizes count; the other three are numbers already. 2
  // secrets, 1 folder and 4 ignored files make 7 left out.
  return std::pair<std::uint64_t, std::uint64_t>{
      copied->files.size(), out.secrets.size() + out.folders.size() + out.gitignored + out.links + out.other};
}

}  // namespace

// Whatever is not a JSON object with a string under the key reads as "not set", so folder() falls
// back to its default. Broken JSON is included: the parse is told not to throw, and its result is
// then no object.
std::optional<std::string> load(const fs::path& config_dir) {
  auto text = platform::files::read_small(config_dir / FILE_NAME, 1024 * 1024);
  if (!text) return std::nullopt;
  auto v = platform::Value::parse(*text, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("projects_dir");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string file_text(const std::optional<std::string>& dir) {
  platform::Value v = platform::Value::object();
  // Without a folder the key is written as null, which load() reads back as not set.
  v["projects_dir"] = dir ? platform::Value(*dir) : platform::Value();
  return v.dump(2, ' ', false, platform::Value::error_handler_t::replace);
}

std::expected<void, std::string> save(const fs::path& config_dir, const std::optional<std::string>& dir) {
  return platform::files::write_atomic(config_dir / FILE_NAME, file_text(dir), true);
}

// Both sides are resolved first, so a link that leads to the home folder counts as home. A path
// that can't be resolved, such as one that doesn't exist yet, is compared as it was written.
bool is_home(const fs::path& path, const fs::path& home) {
  std::error_code ec;
  auto a = fs::canonical(path, ec);
  if (ec) a = path;
  auto b = fs::canonical(home, ec);
  if (ec) b = home;
  return a == b;
}

// The setting is written only after the checks pass, so a refusal keeps the old one. The folder
// needn't exist yet: prepare() creates it when it is first needed.
std::expected<fs::path, std::string> set_projects_dir(const fs::path& config_dir, const std::string& dir,
                                                      const fs::path& home) {
  fs::path p(dir);
  if (!p.is_absolute()) return std::unexpected(dir + ": choose a folder");
  if (is_root(p) || is_home(p, home))
    return std::unexpected(std::string("Choose a folder for your projects, not your whole disk or home folder."));
  if (auto saved = save(config_dir, dir); !saved) return std::unexpected(saved.error());
  return p;
}

// The name is later joined to the projects folder and must stay a single component there. "My app
// 2" passes; "a/b" fails on the slash, ".x" on its first character and "app " on the trim.
std::expected<void, Outcome> check_name(std::string_view name) {
  bool ok = !name.empty() && platform::text::chars(name) <= MAX_NAME_CHARS && !name.starts_with('-') &&
            !name.starts_with('.') && name.find("..") == std::string_view::npos &&
            platform::text::trim(name).size() == name.size();
  for (unsigned char c : name)
    ok = ok && (std::isalnum(c) || c == ' ' || c == '.' || c == '-' || c == '_') && c < 0x80;
  if (!ok)
    return std::unexpected(Outcome::refusal(
        platform::text::quoted(name) +
        ": a new folder's name is one plain name (letters, digits, spaces, '.', '-', '_'), never a path"));
  return {};
}

fs::path folder(const fs::path& config_dir, const fs::path& home) {
  auto set = load(config_dir);
  return set ? fs::path(*set) : home / "Pellora";
}

std::expected<Prepared, Outcome> prepare(const fs::path& config_dir, const fs::path& home,
                                         const std::optional<fs::path>& current, const platform::Value& args) {
  auto approved = args.find("approved");
  // Only the JSON value true counts as the user's yes; a missing key or the string "true" is
  // refused.
  if (approved == args.end() || !approved->is_boolean() || !approved->get<bool>())
    return std::unexpected(Outcome::refusal("moving the chat to another folder needs the user's yes"));
  auto name_it = args.find("name");
  std::string name = name_it != args.end() && name_it->is_string() ? name_it->get<std::string>() : "";
  auto mode_it = args.find("mode");
  std::string mode = mode_it != args.end() && mode_it->is_string() ? mode_it->get<std::string>() : "";
  if (mode != "new" && mode != "open") return std::unexpected(Outcome::refusal("mode is new or open"));

  if (mode == "open") {
    auto list = workspaces::load(config_dir);
    const workspaces::Recent* found = nullptr;
    // An exact label wins over one that differs only in case: with "App" and "app" both in the
    // list, "app" finds its own entry. Among equal labels the first in the list is taken.
    for (const auto& r : list)
      if (r.label == name) {
        found = &r;
        break;
      }
    if (!found) {
      auto wanted = platform::text::lower(name);
      for (const auto& r : list)
        if (platform::text::lower(r.label) == wanted) {
          found = &r;
          break;
        }
    }
    if (!found)
      return std::unexpected(Outcome::failure("no folder named " + platform::text::quoted(name) +
                                              " was opened in Pellora on " +
                                              std::string(platform::words::here("this Mac"))));
    return Prepared{found->path, false, 0, 0};
  }

  if (auto checked = check_name(name); !checked) return std::unexpected(checked.error());
  auto projects = folder(config_dir, home);
  std::error_code ec;
  fs::create_directories(projects, ec);
  if (ec)
    return std::unexpected(Outcome::failure("the projects folder " + projects.string() + " can't be used: " + error_text(ec)));
  auto real = fs::canonical(projects, ec);
  if (ec) return std::unexpected(Outcome::failure("the projects folder: " + error_text(ec)));
  // Checked again after links are resolved, because the setting is read from a file and may name a
  // link to the root or the home folder.
  if (is_root(real) || is_home(real, home))
    return std::unexpected(
        Outcome::refusal("the projects folder is the whole disk or the home folder: choose another in Settings"));

  Prepared out{real / name, false, 0, 0};
  // symlink_status doesn't follow a link, so a link to a folder is refused as a link and nothing
  // is copied through it.
  auto st = fs::symlink_status(out.path, ec);
  if (!ec && fs::is_directory(st)) {
    std::error_code lec;
    fs::directory_iterator it(out.path, lec);
    // An existing empty folder is accepted and `created` stays false; one that can't be listed is
    // refused like a full one.
    if (lec || it != fs::directory_iterator())
      return std::unexpected(Outcome::refusal("the folder " + name +
                                              " already exists in the projects folder and isn't empty: choose "
                                              "another name, or open it"));
  } else if (!ec && fs::is_symlink(st)) {
    return std::unexpected(Outcome::refusal(name + " in the projects folder is a link"));
  } else if (!ec && fs::exists(st)) {
    return std::unexpected(Outcome::refusal(name + " in the projects folder is a file"));
  } else {
    // mkdir makes one level and fails if something has appeared at the path since the check, so
    // `created` is true only for a folder made here.
    if (::mkdir(out.path.c_str(), 0777) != 0)
      return std::unexpected(Outcome::failure("the folder " + name + " can't be created: " +
                                              std::error_code(errno, std::generic_category()).message()));
    out.created = true;
  }

  auto bring = args.find("bring_files");
  // Without a current folder there is nothing to bring: the request is passed over and both counts
  // stay 0.
  if (bring != args.end() && bring->is_boolean() && bring->get<bool>() && current) {
    auto copied = bring_files(*current, out.path);
    if (!copied) return std::unexpected(copied.error());
    out.copied = copied->first;
    out.left_out = copied->second;
  }
  return out;
}

platform::Value value(std::string_view mode, const workspaces::Recent& recent, bool created, std::uint64_t copied,
                      std::uint64_t left_out) {
  platform::Value v = platform::Value::object();
  v["mode"] = std::string(mode);
  v["id"] = recent.id;
  v["label"] = recent.label;
  v["created"] = created;
  v["copied"] = copied;
  v["left_out"] = left_out;
  // The key is there only when a record is found for the folder; otherwise it is absent, not null.
  if (auto record = instructions::root(recent.path)) v["instructions"] = record->to_json();
  return v;
}

}  // namespace projects
