/*
 * Reads the user, project and local settings files and merges them with legacy values, recorded
 * trust and the organization policy into one Settings. For each file read_json turns bytes into an
 * object and layer() keeps the members that its origin may set; resolve_settings then drops what
 * isn't sealed or accepted and picks values by precedence. Bad input doesn't stop the work: the
 * stages append to one shared `refused` list and go on with what is left. rule() gives allow rules
 * one spelling, on which the duplicate checks and the digest of project rules depend.
 */
#include "local_config/settings.hpp"
#include "platform/digest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "gate/rules.hpp"
#include "local_config/local_files.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "local_config/skill_md.hpp"

namespace local_config {

namespace {

using local_files::Json;
namespace tx = platform::text;

// `free` may be a cap but is no mode that a file can set, hence two lists.
constexpr std::array<std::string_view, 3> FILE_MODES = {"ask", "accept_edits", "workspace"};
constexpr std::array<std::string_view, 4> MODES = {"ask", "accept_edits", "workspace", "free"};
constexpr std::array<std::string_view, 4> TIERS = {"auto", "light", "strong", "default"};
constexpr std::size_t MAX_RULES = 200;
constexpr std::size_t INSTRUCTION_CHARS = 8000;

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// A skill handle as `skills.disabled` keeps it: an optional source prefix and
// a skill name.
bool disabled_handle(std::string_view s) {
  // At most one prefix is dropped: `project:user:x` goes on to the name check as `user:x`.
  for (std::string_view prefix : {"project:", "user:", "org:"})
    if (s.starts_with(prefix)) {
      s.remove_prefix(prefix.size());
      break;
    }
  return skill_md::is_name(s);
}

void add_once(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

platform::Value strings_json(const std::vector<std::string>& v) {
  platform::Value out = platform::Value::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

// A file's bytes and their text.
struct Text {
  std::string raw, text;
};

// Reads a settings file that exists (judged by its own metadata, links not
// followed): none, silently, when it is missing; otherwise none with a
// refusal under `label` when its link cannot be resolved ("broken_link") or
// leads out of `root` ("link_escape"), it cannot be read ("unreadable") or
// decoded (the decoder's code).
std::optional<Text> read_text(const std::filesystem::path& path, std::string_view label,
                              const std::optional<std::filesystem::path>& root, std::vector<SettingRefusal>& refused) {
  auto refuse = [&](std::string reason) -> std::optional<Text> {
    refused.push_back({std::string(label), "", std::move(reason)});
    return std::nullopt;
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  std::error_code ec;
  // From here on the resolved path is used, both for the check against `root` and for the read, so
  // the original link isn't followed again.
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec) return refuse("broken_link");
  if (root && !platform::files::inside(canonical, *root)) return refuse("link_escape");
  auto raw = read_capped(canonical);
  if (!raw) return refuse("unreadable");
  auto text = skill_md::decode(*raw);
  if (!text) return refuse(text.error().code);
  // The raw bytes go along because the seal is a digest of the file as stored, not of its decoded
  // text.
  return Text{std::move(*raw), std::move(*text)};
}

}  // namespace

platform::Value UserInstructions::to_json() const {
  platform::Value out = platform::Value::object();
  out["text"] = text;
  out["chars"] = chars;
  out["cut"] = cut;
  out["starts"] = starts;
  return out;
}

platform::Value Settings::to_json() const {
  platform::Value out = platform::Value::object();
  out["mode"] = mode;
  out["mode_source"] = mode_source;
  out["max_mode"] = max_mode;
  out["mode_capped_by"] = mode_capped_by ? platform::Value(*mode_capped_by) : platform::Value();
  out["allow"] = strings_json(allow);
  out["model_tier"] = model_tier;
  out["model_tier_source"] = model_tier_source;
  out["assistant"] = assistant ? platform::Value(*assistant) : platform::Value();
  out["check"] = check;
  out["disabled_skills"] = strings_json(disabled_skills);
  out["user_instructions"] = user_instructions ? user_instructions->to_json() : platform::Value();
  out["refused"] = platform::Value::array();
  for (const auto& r : refused) out["refused"].push_back(r.to_json());
  out["notices"] = platform::Value::array();
  for (const auto& n : notices) out["notices"].push_back(n.to_json());
  return out;
}

std::expected<std::string, std::string> read_capped(const std::filesystem::path& path) {
  // One byte over the limit is enough to tell a file that is too long from one that just fits;
  // this function itself refuses neither.
  auto got = platform::files::read_up_to(path, skill_md::MAX_BYTES + 1, true);
  if (!got) return std::unexpected(got.error().message);
  return std::move(*got);
}

std::string sha256_hex(std::string_view bytes) { return platform::sha256_hex(bytes); }

std::string project_rules_digest(std::vector<std::string> rules) {
  // Sorted on the function's own copy, so the order in the file doesn't matter: rules `b`, `a` and
  // `a`, `b` both hash `["a","b"]`. Another format here would stop recorded digests from matching
  // and put accepted rules back to pending.
  std::sort(rules.begin(), rules.end());
  std::string compact = "[";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i) compact += ',';
    local_files::write_string(rules[i], compact);
  }
  compact += ']';
  return sha256_hex(compact);
}

std::optional<FileRead> read_json(const std::filesystem::path& path, std::string_view label,
                                  const std::optional<std::filesystem::path>& root,
                                  std::vector<SettingRefusal>& refused) {
  auto refuse = [&](const char* reason, const char* key = "") -> std::optional<FileRead> {
    refused.push_back({std::string(label), key, reason});
    return std::nullopt;
  };
  auto text = read_text(path, label, root, refused);
  if (!text) return std::nullopt;
  auto json = Json::parse(text->text);
  if (!json) return refuse("invalid_json");
  if (!json->is_object()) return refuse("not_an_object");
  if (const Json* v = json->find("version")) {
    // The version is optional. It is compared as a number, so `1` and `1.0` both pass; another
    // value refuses the whole file.
    auto n = v->number();
    if (!n || *n != 1.0) return refuse("unsupported_version", "version");
  }
  return FileRead{std::move(*json), std::move(text->raw)};
}

// Without `sub` it answers for the key itself, with `sub` for one member of it. A project passes
// for `permissions` and for `permissions.allow` but not for `permissions.mode`: it may cap the
// mode, not choose it.
bool allowed_in(std::string_view layer, std::string_view key, std::optional<std::string_view> sub) {
  const bool user = layer == "user", project = layer == "project", local = layer == "local";
  if (key == "permissions") {
    if (!sub) return user || project || local;
    if (*sub == "mode") return user || local;
    if (*sub == "allow") return user || project || local;
    if (*sub == "max_mode") return project;
    return false;
  }
  if (key == "skills") return (!sub || *sub == "disabled") && (user || project || local);
  if (sub) return false;
  if (key == "model_tier") return user || project || local;
  if (key == "assistant") return user;
  if (key == "check") return local;
  return false;
}

std::expected<std::string, std::string> rule(const Json& value, std::string_view layer_name) {
  const std::string* text = value.string();
  if (!text) return std::unexpected(std::string("bad_rule"));
  auto parsed = permissions::Rule::parse(*text);
  if (!parsed || parsed->pattern.find('\0') != std::string::npos) return std::unexpected(std::string("bad_rule"));
  auto& r = *parsed;
  // Path patterns get forward slashes, so `src\a` and `src/a` end as one rule; other kinds keep
  // their backslashes.
  if (permissions::is_path_kind(r.kind)) std::replace(r.pattern.begin(), r.pattern.end(), '\\', '/');
  // Some kinds can't be granted by the project layer at all; `skill.run` can, but only with a
  // pattern that starts with `project:`.
  if (layer_name == "project") {
    bool forbidden = r.kind == "secrets" || r.kind == "browser.install" || r.kind == "runtime.install" ||
                     (r.kind == "skill.run" && !r.pattern.starts_with("project:"));
    if (forbidden) return std::unexpected(std::string("not_allowed_here"));
  }
  return r.text();
}

// Refuses member by member: a bad one is recorded under its dotted key, and the rest still counts.
// A null or non-object input gives an empty layer, so a missing file needs no special case in the
// caller.
Layer layer(const Json* object, std::string_view name, std::string_view label, std::vector<SettingRefusal>& refused) {
  Layer out;
  if (!object || !object->members()) return out;
  auto refuse = [&](const std::string& key, const char* reason) { refused.push_back({std::string(label), key, reason}); };
  for (const auto& [key, v] : *object->members()) {
    if (key == "$schema" || key == "version") continue;
    // Unknown keys are sorted out before allowed_in is asked, so a misspelt key isn't reported as
    // one forbidden in this file.
    if (key != "check" && key != "skills" && key != "assistant" && key != "model_tier" && key != "permissions") {
      refuse(key, "unknown_key");
      continue;
    }
    if (!allowed_in(name, key)) {
      refuse(key, "not_allowed_here");
      continue;
    }
    if (key == "check") {
      if (v.boolean())
        out.check = *v.boolean();
      else
        refuse(key, "bad_value");
    } else if (key == "assistant") {
      // A value that isn't a text becomes an empty view and counts 0 characters; the limit of 64
      // applies after trimming.
      auto t = v.string() ? tx::trim(*v.string()) : std::string_view();
      auto n = tx::chars(t);
      if (v.string() && n >= 1 && n <= 64)
        out.assistant = std::string(t);
      else
        refuse(key, "bad_value");
    } else if (key == "model_tier") {
      if (v.string() && among(TIERS, *v.string()))
        out.model_tier = *v.string();
      else
        refuse(key, "bad_value");
    } else {
      if (!v.is_object()) {
        refuse(key, "bad_value");
        continue;
      }
      for (const auto& [sub, sv] : *v.members()) {
        const std::string dotted = key + "." + sub;
        bool known = key == "permissions" ? (sub == "mode" || sub == "allow" || sub == "max_mode") : sub == "disabled";
        if (!known) {
          refuse(dotted, "unknown_key");
          continue;
        }
        if (!allowed_in(name, key, sub)) {
          refuse(dotted, "not_allowed_here");
          continue;
        }
        if (sub == "mode") {
          if (sv.string() && *sv.string() == "free") {
            refuse(dotted, "free_not_kept");
            // Set to `ask` rather than left unset, since an unset mode would let a later source
            // decide: with `workspace` in the user file, a sealed local `free` gives `ask`, not
            // `workspace`.
            out.mode = "ask";
          } else if (sv.string() && among(FILE_MODES, *sv.string())) {
            out.mode = *sv.string();
          } else {
            refuse(dotted, "bad_value");
          }
        } else if (sub == "max_mode") {
          if (sv.string() && among(MODES, *sv.string()))
            out.max_mode = *sv.string();
          else
            refuse(dotted, "bad_value");
        } else if (sub == "allow") {
          if (!sv.is_array()) {
            refuse(dotted, "bad_value");
            continue;
          }
          auto& list = out.allow.emplace();
          const auto& items = *sv.elements();
          for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string at = dotted + "[" + std::to_string(i) + "]";
            // Counts places in the file, not rules kept: items 0 to 199 are looked at, and item
            // 200 is refused even if earlier ones were bad or repeated.
            if (i >= MAX_RULES) {
              refuse(at, "too_many");
              continue;
            }
            auto r = rule(items[i], name);
            if (r)
              add_once(list, *r);
            else
              refuse(at, r.error().c_str());
          }
        } else {  // skills.disabled
          if (!sv.is_array()) {
            refuse(dotted, "bad_value");
            continue;
          }
          auto& list = out.disabled.emplace();
          const auto& items = *sv.elements();
          for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].string() && disabled_handle(*items[i].string()))
              list.push_back(*items[i].string());
            else
              refuse(dotted + "[" + std::to_string(i) + "]", "bad_value");
          }
        }
      }
    }
  }
  return out;
}

// A higher rank is a looser mode. Any text not listed ranks with `free`, which is why
// resolve_settings checks the policy's mode against MODES first.
int mode_rank(std::string_view mode) {
  if (mode == "ask") return 0;
  if (mode == "accept_edits") return 1;
  if (mode == "workspace") return 2;
  return 3;
}

namespace {

std::optional<UserInstructions> user_instructions(const std::filesystem::path& home,
                                                  std::vector<SettingRefusal>& refused) {
  // No root is given, so AGENTS.md may be a link that leads out of the home folder.
  auto read = read_text(home / "AGENTS.md", AGENTS_LABEL, std::nullopt, refused);
  if (!read) return std::nullopt;
  const std::string& text = read->text;
  if (tx::trim(text).empty()) return std::nullopt;
  UserInstructions u;
  auto total = tx::chars(text);
  u.text = std::string(tx::first_chars(text, INSTRUCTION_CHARS));
  // Counts the characters kept, not those in the file: a text of 9000 gives 8000 with `cut` true,
  // one of exactly 8000 gives 8000 with `cut` false.
  u.chars = std::min(total, INSTRUCTION_CHARS);
  u.cut = total > INSTRUCTION_CHARS;
  u.starts = std::string(tx::first_chars(u.text, 40));
  return u;
}

}  // namespace

Settings resolve_settings(const std::optional<std::filesystem::path>& home,
                          const std::optional<std::filesystem::path>& folder, const std::optional<Legacy>& legacy,
                          const Trust& trust, const Policy& policy) {
  Settings s;
  auto& refused = s.refused;

  // Without a folder this stays unset, and the project file, the local file and the legacy values
  // are all passed over.
  std::optional<std::filesystem::path> root;
  if (folder) root = platform::files::real_path(*folder);

  Layer user, project, local;
  if (home) {
    auto f = read_json(*home / "settings.json", USER_LABEL, std::nullopt, refused);
    user = layer(f ? &f->object : nullptr, "user", USER_LABEL, refused);
  }
  bool sealed = false;
  bool legacy_in_effect = false;
  if (root) {
    auto pf = read_json(*folder / ".pellora" / "settings.json", PROJECT_LABEL, root, refused);
    project = layer(pf ? &pf->object : nullptr, "project", PROJECT_LABEL, refused);
    auto lf = read_json(*folder / ".pellora" / "settings.local.json", LOCAL_LABEL, root, refused);
    local = layer(lf ? &lf->object : nullptr, "local", LOCAL_LABEL, refused);
    const bool has_permissions = lf && lf->object.find("permissions");

    // The local permissions count only as the program sealed them.
    if (has_permissions) {
      // `sealed` stays false for a file without `permissions`, so one that only disables skills
      // doesn't switch the legacy values off.
      sealed = trust && trust->local_sha256 && *trust->local_sha256 == sha256_hex(lf->raw);
      if (!sealed) {
        refused.push_back({std::string(LOCAL_LABEL), "permissions", "unsealed"});
        s.notices.push_back({"local_settings_changed", std::nullopt, std::nullopt});
        // Only the mode and the rules depend on the seal; `check`, the model tier and the disabled
        // skills of an unsealed file still count.
        local.mode.reset();
        local.allow.reset();
      }
    }

    if (project.allow && !project.allow->empty()) {
      s.project_allow = *project.allow;
      // The digest is taken from rules already parsed and freed of repeats, so new spacing in the
      // file keeps the acceptance, while an added rule ends it.
      const bool accepted = trust && trust->project_rules && *trust->project_rules == project_rules_digest(*project.allow);
      // Comes before the acceptance test, so the user isn't asked about rules the policy forbids.
      if (policy.project_rules && *policy.project_rules == "off") {
        refused.push_back({std::string(PROJECT_LABEL), "permissions.allow", "policy_off"});
        project.allow.reset();
      } else if (!accepted) {
        refused.push_back({std::string(PROJECT_LABEL), "permissions.allow", "pending_acceptance"});
        s.notices.push_back({"project_rules_pending", std::nullopt, *project.allow});
        project.allow.reset();
      }
    }
    legacy_in_effect = legacy && !sealed;
  }

  if (local.mode) {
    s.mode = *local.mode;
    s.mode_source = "local";
  } else if (legacy_in_effect) {
    // An unknown legacy mode becomes `ask` and doesn't fall through to the user's mode.
    s.mode = among(FILE_MODES, legacy->mode) ? legacy->mode : "ask";
    s.mode_source = "legacy";
  } else if (user.mode) {
    s.mode = *user.mode;
    s.mode_source = "user";
  }

  // A missing or unknown policy mode counts as `free`, which is no cap.
  std::string policy_cap = policy.max_mode && among(MODES, *policy.max_mode) ? *policy.max_mode : "free";
  std::string project_cap = project.max_mode.value_or("free");
  // The stricter cap wins, and a tie is put down to the policy. Mode `workspace` (2) under policy
  // `accept_edits` (1) and project `ask` (0) becomes `ask`, capped by the project.
  const bool project_wins = mode_rank(project_cap) < mode_rank(policy_cap);
  s.max_mode = project_wins ? project_cap : policy_cap;
  if (mode_rank(s.mode) > mode_rank(s.max_mode)) {
    s.mode = s.max_mode;
    s.mode_capped_by = project_wins ? "project" : "policy";
  }

  if (local.allow)
    for (const auto& r : *local.allow) add_once(s.allow, r);
  // Legacy rules pass through rule() here too; those that fail are skipped with no refusal
  // recorded.
  if (legacy_in_effect)
    for (const auto& v : legacy->allow)
      if (auto r = rule(v, "local")) add_once(s.allow, *r);
  if (project.allow)
    for (const auto& r : *project.allow) add_once(s.allow, r);
  if (user.allow)
    for (const auto& r : *user.allow) add_once(s.allow, r);

  if (local.model_tier) {
    s.model_tier = *local.model_tier;
    s.model_tier_source = "local";
  } else if (project.model_tier) {
    s.model_tier = *project.model_tier;
    s.model_tier_source = "project";
  } else if (user.model_tier) {
    s.model_tier = *user.model_tier;
    s.model_tier_source = "user";
  }

  s.check = local.check ? *local.check : legacy_in_effect ? legacy->check : true;

  // Disabled skills add up over the layers, so no file can enable what another disabled. Sorting
  // comes before std::unique because that drops only neighbouring repeats.
  for (const Layer* l : {&local, &project, &user})
    if (l->disabled) s.disabled_skills.insert(s.disabled_skills.end(), l->disabled->begin(), l->disabled->end());
  std::sort(s.disabled_skills.begin(), s.disabled_skills.end());
  s.disabled_skills.erase(std::unique(s.disabled_skills.begin(), s.disabled_skills.end()), s.disabled_skills.end());

  s.assistant = user.assistant;
  if (home) s.user_instructions = user_instructions(*home, refused);

  // Keys are ordered as text, so `permissions.allow[10]` comes before `permissions.allow[2]`.
  std::stable_sort(refused.begin(), refused.end(), [](const SettingRefusal& a, const SettingRefusal& b) {
    return std::tie(a.file, a.key, a.reason) < std::tie(b.file, b.key, b.reason);
  });
  return s;
}

}  // namespace local_config
