#pragma once
// Which Hub the program talks to (settings.json in the configuration folder)
// and with which token (the keyring item service "pellora", account
// "hub-token", cached for the process once read).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hub::settings {

inline constexpr std::string_view SERVICE = "pellora";
inline constexpr std::string_view ACCOUNT = "hub-token";
// Setting of the build: the Hub a fresh install signs in to.
inline constexpr std::string_view DEFAULT_HUB_URL = "https://hub.vantorel.ai";
// Addresses of development Hubs that are gone; settings naming them move to the default.
inline constexpr std::string_view RETIRED_HUB_URLS[] = {"http://10.20.0.2:8470", "http://192.168.50.2:8470"};

// The saved Hub URL without trailing "/", or none (missing, unreadable or not
// of the settings shape). The one failure is a file over the 1 MiB cap,
// "settings.json: too large", so it never reads as "not configured".
std::expected<std::optional<std::string>, std::string> load(const std::filesystem::path& dir);
// Writes settings.json with the URL as given; creates the folder first.
std::expected<void, std::string> save(const std::filesystem::path& dir, std::string_view hub_url);

// The token, or none; reads the keyring once, a failure counting as none
// until the token is set or cleared. Blocking.
std::optional<std::string> token();
// Blocking; the error is "keyring: {}".
std::expected<void, std::string> set_token(const std::string& token);
std::expected<void, std::string> clear_token();

// Puts the token store back as it was before a token was stored (the earlier
// token, or none), for a sign-in whose settings could not be written.
void restore_token(const std::optional<std::string>& previous);

// Forgets the cached state so the next read asks the keyring (tests only).
void forget_cache();

}  // namespace hub::settings

namespace hub {
// settings::token on the blocking pool; a failed task reads as none.
std::optional<std::string> token();
}
