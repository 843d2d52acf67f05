/*
 * Takes an organization call from its arguments to a skill ready to run. Policy, home folder, Hub
 * account, cached or downloaded package and the user's yes are settled in that order, and the
 * first one that fails ends the call. The folder and digest from the package step feed both the
 * approval lookup and the final read.
 */
#include "skills/org_skill.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "gate/decision.hpp"
#include "hub/client.hpp"
#include "local_config/home.hpp"
#include "local_config/policy.hpp"
#include "platform/text.hpp"
#include "platform/try.hpp"
#include "skills/org_cache.hpp"
#include "skills/org_versions.hpp"

namespace fs = std::filesystem;
using client_calls::failed;
using client_calls::refused;
using platform::Value;

namespace skill_calls {

namespace {

using Answer = std::expected<std::variant<local_config::Skill, Value>, std::string>;

Answer finished(const client_calls::Outcome& o) { return o.to_json(); }

// A missing or non-string value gives empty text, which for the organization's name makes
// version_ask say "your organization".
std::string string_at(const Value& v, const char* pointer) {
  auto p = Value::json_pointer(pointer);
  return v.contains(p) && v.at(p).is_string() ? v.at(p).get<std::string>() : std::string();
}

}  // namespace

Answer org_skill(const OrgCall& call) {
  const std::string& handle = call.run.handle;
  const std::string version = call.run.version.value_or("");

  // No list at all restricts nothing. A list that is present must name "org", so an empty one
  // turns these skills off.
  if (auto sources = policy_now().skill_sources; sources && std::ranges::find(*sources, "org") == sources->end())
    return finished(refused("your organization's policy turns its skills off"));
  auto home_text = local_config::home_now().home;
  if (!home_text) return finished(refused("this computer has no Pellora home folder for the skill's scripts"));
  const fs::path home(*home_text);
  auto client = TRY(hub::client());

  // Asked even when the package is already cached, because the organization's uuid is part of both
  // the cache lookup and the approval.
  auto account = client.request("GET", "/tessel/account");
  if (!account) return finished(failed(account.error().display()));
  const auto uuid_at = Value::json_pointer("/org/uuid");
  if (!account->contains(uuid_at) || !account->at(uuid_at).is_string())
    return finished(refused("choose a Vantorel organization first (Settings, Vantorel account)"));
  const std::string org = account->at(uuid_at).get<std::string>();
  const std::string org_name = string_at(*account, "/org/name");

  fs::path folder;
  std::string digest;
  if (auto hit = cached(home, org, handle, version)) {
    folder = std::move(hit->first);
    digest = std::move(hit->second);
  } else {
    auto package = client.skill_package(handle, version, PACKAGE_BYTES);
    if (!package) return finished(failed(fmt::format("/{} {}: {}", handle, version, package.error().display())));
    // Folder and approval are both keyed by the requested version, so a package of another version
    // must stop here.
    if (package->version != version)
      return finished(
          refused(fmt::format("/{}: the Hub served version {}, not {}", handle, package->version, version)));
    auto placed = materialize(home, org, handle, version, package->sha256, package->body);
    if (!placed) return finished(placed.error());
    folder = std::move(*placed);
    // approved compares lengths too, so a stray newline would make the same package look like a
    // different one.
    digest = platform::text::ascii_lower(platform::text::trim(package->sha256));
  }

  if (!approved(home, org, handle, version, digest)) {
    // Without consent the key is noted and the card goes out. The repeated call must carry the
    // word "version" and find its key answered before the approval is written.
    const auto key = permissions::ask_key(call.workspace_id, call.session_id, VERSION_KIND, call.args);
    if (call.consent && platform::text::trim(*call.consent) == VERSION_WORD) {
      if (!permissions::answered(key))
        return std::unexpected(std::string("no card asked about this version: its yes answers the card shown"));
      // Written before the skill is handed back: if the yes can't be recorded, nothing runs.
      if (auto done = approve(home, org, handle, version, digest); !done) return std::unexpected(done.error());
    } else {
      permissions::asked(key);
      return version_ask(handle, version, org_name, call.run.script);
    }
  }

  auto skill = org_skill_at(folder, handle, version);
  if (!skill) return finished(skill.error());
  return std::move(*skill);
}

}  // namespace skill_calls
