#pragma once
// The in-app updater: the Hub's signed-update endpoint, the held update
// (`PendingUpdate`), its download, verification, installation and the restart.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/dispatch.hpp"
#include "platform/lock.hpp"

namespace updater {

// What the endpoint offered: enough to download, verify and install it.
struct Update {
  std::string version, notes, url, signature;
};

// The one held update, replaced by a check, taken out by an install.
struct PendingUpdate {
  platform::PoisonMutex lock;
  std::optional<Update> update;
};
PendingUpdate& pending();

inline constexpr std::string_view ENDPOINT = "/updates/{{target}}/{{arch}}/{{current_version}}";
// The public key updates are verified with: a setting in the configuration
// folder (the base64 of a minisign public-key file), never built in.
inline constexpr std::string_view KEY_FILE = "update-key.pub";

// The endpoint with its placeholders (also percent-encoded) filled in.
std::string endpoint_for(std::string_view base, std::string_view target, std::string_view arch,
                         std::string_view version);

// The facility's check: none when nothing newer is offered (HTTP 204 or an
// older or equal version).
std::expected<std::optional<Update>, std::string> check(const std::string& endpoint, std::string_view current);

// Downloads, verifies and installs the update over `target`. The version the
// signature covers (the trusted comment's `version:` field) must be the offered
// one and newer than `current`: the offer itself is not signed.
std::expected<void, std::string> download_and_install(const Update& update, const std::string& public_key,
                                                      const std::filesystem::path& target, std::string_view current);

void register_commands(dispatch::Registry& r);

}  // namespace updater
