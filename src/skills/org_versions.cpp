/*
 * Keeps the user's yes to each organization skill version as an entry in a JSON list, and builds
 * the card that asks for it. Lookup treats a missing file, broken JSON or an unexpected shape as
 * not approved, so the worst outcome is a second question. What approve appends is what the lookup
 * compares: four strings, plus a time that it ignores.
 */
#include "skills/org_versions.hpp"

#include <fmt/format.h>

#include "local_config/local_files.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;
using local_files::Json;

namespace skill_calls {

namespace {

// An absent or non-string value equals nothing, not even an empty `want`.
bool text_is(const Json& entry, std::string_view key, std::string_view want) {
  const Json* v = entry.find(key);
  return v && v->string() && *v->string() == want;
}

// All four values must agree. A version published again with other bytes has another digest and so
// needs its own yes. Only the digest ignores ASCII case: "AB12" matches "ab12".
bool matches(const Json& entry, std::string_view org, std::string_view handle, std::string_view version,
             std::string_view digest) {
  if (!entry.is_object() || !text_is(entry, "org", org) || !text_is(entry, "handle", handle) ||
      !text_is(entry, "version", version))
    return false;
  const Json* sha = entry.find("sha256");
  return sha && sha->string() && sha->string()->size() == digest.size() &&
         platform::text::ascii_lower(*sha->string()) == platform::text::ascii_lower(digest);
}

}  // namespace

fs::path approvals_file(const fs::path& home) { return home / "state" / "org-skills.json"; }

bool approved(const fs::path& home, std::string_view org, std::string_view handle, std::string_view version,
              std::string_view digest) {
  platform::runtime::may_block("reading skill approvals");
  auto text = platform::files::read_small(approvals_file(home), local_files::MAX_BYTES);
  if (!text) return false;
  auto root = Json::parse(*text);
  if (!root || !root->is_object()) return false;
  const Json* list = root->find("approved");
  if (!list || !list->elements()) return false;
  for (const auto& e : *list->elements())
    if (matches(e, org, handle, version, digest)) return true;
  return false;
}

std::expected<void, std::string> approve(const fs::path& home, std::string_view org, std::string_view handle,
                                         std::string_view version, std::string_view digest) {
  // A repeated yes leaves the file as it is instead of adding a second entry.
  if (approved(home, org, handle, version, digest)) return {};
  return local_files::edit_json(approvals_file(home), [&](Json& root) {
    Json* list = root.find("approved");
    // A missing "approved", or one that isn't a list, becomes an empty list while the root's other
    // keys stay. The pointer is looked up again because the earlier one was null or pointed at the
    // replaced value.
    if (!list || !list->is_array()) {
      root.set("approved", Json::array());
      list = root.find("approved");
    }
    list->elements()->push_back(Json(Json::Object{{"org", Json(org)},
                                                  {"handle", Json(handle)},
                                                  {"version", Json(version)},
                                                  {"sha256", Json(platform::text::ascii_lower(digest))},
                                                  {"at", Json(local_files::unix_now())}}));
  });
}

// The card has the shape of a failed result, `ok` false with an error of kind "ask", so org_skill
// can return it as a finished answer. For handle "deploy" and script "scripts/run.sh" the subject
// is "org:deploy/scripts/run.sh".
platform::Value version_ask(std::string_view handle, std::string_view version, std::string_view org_name,
                            std::string_view script) {
  const std::string org = org_name.empty() ? std::string("your organization") : std::string(org_name);
  platform::Value error = platform::Value::object();
  error["for"] = VERSION_KIND;
  error["handle"] = handle;
  error["kind"] = "ask";
  error["message"] = fmt::format(
      "Run scripts of your organization's skill /{} v{}? Published in {}. It runs on this computer under your "
      "permission mode: waiting for the user's yes",
      handle, version, org);
  error["org"] = org;
  error["rule"] = "";
  error["sandboxed"] = false;
  error["subject"] = fmt::format("org:{}/{}", handle, script);
  error["version"] = version;
  return platform::Value{{"error", std::move(error)}, {"ok", false}};
}

}  // namespace skill_calls
