/*
 * Keeps the list of recently opened folders as a JSON array on disk and edits it in memory. A
 * caller takes hold(), loads the vector, lets open, allow, disallow, set_mode or set_check change
 * it, and writes it back whole with save; without save the change is lost. The Held value must
 * live through all these steps, because none of them locks. Records are found by id, except in
 * open, which matches by canonical path.
 */
#include "local_config/workspaces.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "gate/rules.hpp"
#include "local_config/home.hpp"
#include "platform/json_value.hpp"
#include "local_config/settings.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/try.hpp"

namespace workspaces {

platform::PoisonMutex LOCK;

namespace {

using local_files::Json;

// workspaces.json holds at most 12 records; anything this large is not one.
constexpr std::size_t MAX_FILE = 16 * 1024 * 1024;
constexpr std::size_t MAX_LABEL = 200;

// Id, label, path and opened_at must be there; check, mode and rules may be absent and then keep a
// default. A member of the wrong type rejects the record, and load then returns no records at all.
std::optional<Recent> read_record(const Json& v) {
  if (!v.is_object() || v.had_duplicates()) return std::nullopt;
  Recent r;
  auto text = [&](const char* key, std::string& out, bool required) {
    const Json* m = v.find(key);
    if (!m) return !required;
    if (!m->string()) return false;
    out = *m->string();
    return true;
  };
  if (!text("id", r.id, true) || !text("label", r.label, true) || !text("path", r.path, true)) return std::nullopt;
  const Json* at = v.find("opened_at");
  if (!at || !at->unsigned_int()) return std::nullopt;
  r.opened_at = *at->unsigned_int();
  if (const Json* c = v.find("check")) {
    if (!c->boolean()) return std::nullopt;
    r.check = *c->boolean();
  }
  // Set before the read: a record without a mode gets "workspace", not the "ask" that a new Recent
  // starts with.
  r.mode = before_modes();
  if (!text("mode", r.mode, false)) return std::nullopt;
  if (const Json* rules = v.find("rules")) {
    if (!rules->is_array()) return std::nullopt;
    for (const auto& e : *rules->elements()) {
      if (!e.string()) return std::nullopt;
      r.rules.push_back(*e.string());
    }
  }
  return r;
}

Json record_json(const Recent& r) {
  Json o = Json::object();
  o.set("id", r.id);
  o.set("label", r.label);
  o.set("path", r.path);
  o.set("opened_at", Json(r.opened_at));
  o.set("check", r.check);
  o.set("mode", r.mode);
  o.set("rules", Json::string_list(r.rules));
  return o;
}

// The pointer goes into the vector and is good only until the list is next inserted into, erased
// from or resized.
Recent* find(std::vector<Recent>& list, std::string_view id) {
  for (auto& r : list)
    if (r.id == id) return &r;
  return nullptr;
}

// Hashes a per-process random key, the clock, the process id and a counter. The counter keeps the
// hashed text distinct when two calls see the same clock reading.
std::string new_id() {
  static const std::string key = [] {
    std::random_device rd;
    std::string k;
    for (int i = 0; i < 4; ++i) k += std::to_string(rd());
    return k;
  }();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Not atomic, so calls must be serialised, which LOCK does for callers that hold it around open.
  static std::uint64_t counter = 0;
  auto digest = local_config::sha256_hex(key + ":" + std::to_string(ns < 0 ? 0 : ns) + ":" + std::to_string(::getpid()) +
                                         ":" + std::to_string(++counter));
  return "ws-" + digest.substr(0, 16);
}

}  // namespace

platform::Value Recent::to_json() const {
  platform::Value o = platform::Value::object();
  o["id"] = id;
  o["label"] = label;
  o["path"] = path;
  o["opened_at"] = opened_at;
  o["check"] = check;
  o["mode"] = mode;
  o["rules"] = rules;
  return o;
}

std::expected<Held, std::string> hold() {
  auto held = TRY(LOCK.lock());
  auto dir = TRY(local_config::config_dir());
  return Held{std::move(held), std::move(dir)};
}

std::string before_modes() { return "workspace"; }

std::filesystem::path file_in(const std::filesystem::path& config_dir) { return config_dir / "workspaces.json"; }

std::vector<Recent> load(const std::filesystem::path& config_dir) {
  auto bytes = platform::files::read_small(file_in(config_dir), MAX_FILE, false);
  if (!bytes || !platform::text::is_utf8(*bytes)) return {};
  auto json = Json::parse(*bytes);
  if (!json || !json->is_array()) return {};
  std::vector<Recent> out;
  for (const auto& e : *json->elements()) {
    auto r = read_record(e);
    if (!r) return {};
    out.push_back(std::move(*r));
  }
  return out;
}

std::expected<void, std::string> save(const std::filesystem::path& config_dir, const std::vector<Recent>& list) {
  std::error_code ec;
  std::filesystem::create_directories(config_dir, ec);
  if (ec) return std::unexpected(ec.message());
  Json arr = Json::array();
  for (const auto& r : list) arr.elements()->push_back(record_json(r));
  std::string text;
  arr.write(0, text);
  return platform::files::write_atomic(file_in(config_dir), text, false);
}

// The checks run before the list is touched, so a refusal leaves it as it was. Resolving links and
// relative parts first lets two spellings of one folder share a record.
std::expected<Recent, std::string> open(std::vector<Recent>& list, const std::string& path,
                                        const std::optional<std::string>& home, std::uint64_t now) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(path + ": " + ec.message());
  if (!std::filesystem::is_directory(canonical, ec)) return std::unexpected(path + ": choose a folder");
  std::optional<std::filesystem::path> home_c;
  if (home) home_c = platform::files::real_path(*home);
  if (canonical == canonical.root_path() || (home_c && canonical == *home_c))
    return std::unexpected(std::string("Choose a project's folder, not your whole disk or home folder."));
  const std::string text = platform::text::lossy(canonical.native());
  std::string label = canonical.has_filename() ? platform::text::lossy(canonical.filename().native()) : text;
  label = std::string(platform::text::first_chars(label, MAX_LABEL));

  Recent r;
  r.path = text;
  r.label = label;
  r.opened_at = now;
  auto same = std::find_if(list.begin(), list.end(), [&](const Recent& x) { return x.path == text; });
  if (same != list.end()) {
    r.id = same->id;
    r.mode = same->mode;
    r.rules = same->rules;
    r.check = same->check;
  } else {
    r.id = new_id();
  }
  // The iterator same is not used after this line, since erasing invalidates it. Opening C in A,
  // B, C gives C, A, B; a new folder in a full list of 12 makes 13, and the resize drops the last.
  std::erase_if(list, [&](const Recent& x) { return x.path == text; });
  list.insert(list.begin(), r);
  if (list.size() > MAX_RECENT) list.resize(MAX_RECENT);
  return r;
}

// The rule is parsed before the id is looked up, so a bad rule is reported even for an unknown id.
// The parsed rule's own text is stored and returned; adding it again succeeds without a second
// entry.
std::expected<std::string, std::string> allow(std::vector<Recent>& list, std::string_view id, std::string_view rule) {
  auto parsed = TRY(permissions::Rule::parse(rule));
  auto text = parsed.text();
  Recent* r = find(list, id);
  if (!r) return std::unexpected(std::string(GONE));
  if (std::find(r->rules.begin(), r->rules.end(), text) == r->rules.end()) r->rules.push_back(text);
  return text;
}

// The rule is trimmed but not parsed, so it must equal the stored text. Removing one that is not
// listed succeeds.
std::expected<void, std::string> disallow(std::vector<Recent>& list, std::string_view id, std::string_view rule) {
  Recent* r = find(list, id);
  if (!r) return std::unexpected(std::string(GONE));
  auto trimmed = platform::text::trim(rule);
  std::erase_if(r->rules, [&](const std::string& x) { return x == trimmed; });
  return {};
}

std::expected<void, std::string> set_mode(std::vector<Recent>& list, std::string_view id, std::string_view mode) {
  if (mode != "ask" && mode != "accept_edits" && mode != "workspace")
    return std::unexpected(std::string("a Workspace keeps ask, accept_edits or workspace"));
  Recent* r = find(list, id);
  if (!r) return std::unexpected(std::string(GONE));
  r->mode = std::string(mode);
  return {};
}

std::expected<void, std::string> set_check(std::vector<Recent>& list, std::string_view id, bool on) {
  Recent* r = find(list, id);
  if (!r) return std::unexpected(std::string(GONE));
  r->check = on;
  return {};
}

std::optional<std::string> path_of(const std::filesystem::path& config_dir, std::string_view id) {
  for (const auto& r : load(config_dir))
    if (r.id == id) return r.path;
  return std::nullopt;
}

}  // namespace workspaces

std::expected<std::optional<std::string>, std::string> workspace_path(std::string_view id) {
  // Stays alive until the return, so no other holder of the lock can save while the file is read.
  auto held = TRY(workspaces::hold());
  return workspaces::path_of(held.config_dir, id);
}
