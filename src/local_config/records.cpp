/*
 * Turns untyped JSON into checked records and writes refusals and notices back as JSON. The
 * readers differ in how they fail: Policy::read names the bad member in its error, while the
 * folder and skill readers give up the whole record without a reason. A record is built in a local
 * value and returned only once its members have passed.
 */
#include "local_config/records.hpp"

#include "platform/try.hpp"

namespace local_config {

namespace {

using local_files::Json;

bool all_strings(const platform::Value& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v)
    if (!e.is_string()) return false;
  return true;
}

}  // namespace

std::expected<Policy, std::string> Policy::read(const platform::Value& v) {
  if (!v.is_object()) return std::unexpected(std::string("expected an object"));
  Policy p;
  auto text = [&](const char* key, std::optional<std::string>& out) -> std::expected<void, std::string> {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return {};
    if (!it->is_string()) return std::unexpected(std::string(key) + ": expected a text or null");
    out = it->get<std::string>();
    return {};
  };
  // A null list leaves the member unset, while `[]` sets it to an empty list, so callers can tell
  // the two apart.
  if (auto it = v.find("skill_sources"); it != v.end() && !it->is_null()) {
    if (!all_strings(*it)) return std::unexpected(std::string("skill_sources: expected a list of texts or null"));
    p.skill_sources = it->get<std::vector<std::string>>();
  }
  TRY(text("project_rules", p.project_rules));
  // Only the type is checked here; resolve_settings treats a mode it doesn't know as no cap.
  TRY(text("max_mode", p.max_mode));
  return p;
}

std::optional<FolderRecord> FolderRecord::read(const Json& v) {
  if (!v.is_object() || v.had_duplicates()) return std::nullopt;
  FolderRecord r;
  if (const Json* m = v.find("path")) {
    if (!m->string()) return std::nullopt;
    r.path = *m->string();
  }
  if (const Json* m = v.find("skills_seen")) {
    if (!m->is_array()) return std::nullopt;
    for (const auto& e : *m->elements()) {
      if (!e.string()) return std::nullopt;
      r.skills_seen.push_back(*e.string());
    }
  }
  // Only these two may be null, meaning unset; a null `path`, `skills_seen` or `at` rejects the
  // record.
  for (auto [key, out] : {std::pair{"project_rules", &r.project_rules}, std::pair{"local_sha256", &r.local_sha256}}) {
    const Json* m = v.find(key);
    if (!m || m->is_null()) continue;
    if (!m->string()) return std::nullopt;
    *out = *m->string();
  }
  if (const Json* m = v.find("at")) {
    if (!m->unsigned_int()) return std::nullopt;
    r.at = *m->unsigned_int();
  }
  return r;
}

std::optional<OrgSkill> OrgSkill::read(const platform::Value& v) {
  if (!v.is_object()) return std::nullopt;
  auto handle = v.find("handle");
  if (handle == v.end() || !handle->is_string()) return std::nullopt;
  OrgSkill s{handle->get<std::string>(), {}, {}};
  // Unlike in Policy::read, null isn't taken as absent: a null `version` rejects the skill.
  for (auto [key, out] : {std::pair{"description", &s.description}, std::pair{"version", &s.version}}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (!it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  return s;
}

platform::Value SettingRefusal::to_json() const {
  platform::Value out = platform::Value::object();
  out["file"] = file;
  out["key"] = key;
  out["reason"] = reason;
  return out;
}

platform::Value Notice::to_json() const {
  platform::Value out = platform::Value::object();
  out["kind"] = kind;
  // Unset lists are left out, but an empty one is written as `[]`.
  if (handles) out["handles"] = *handles;
  if (rules) out["rules"] = *rules;
  return out;
}

}  // namespace local_config
