#pragma once
// The platform window's kept session cookies, in the keyring item service
// "pellora", account "tessel-session-cookies": the platform's and its identity
// provider's session cookies, put back when the window is built, for 7 days.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lock.hpp"
#include "tessel/webview.hpp"

namespace tessel_session {

inline constexpr std::string_view SERVICE = "pellora";
inline constexpr std::string_view ACCOUNT = "tessel-session-cookies";
inline constexpr std::uint64_t MAX_AGE = 604'800;

struct Kept {
  std::string name, value;
  std::optional<std::string> domain, path;
  bool secure = false, http_only = false;
  bool operator==(const Kept&) const = default;
};

// The set last written to or read from the keyring; none until the first
// save, restore or clear.
struct Last {
  platform::PoisonMutex lock;
  std::optional<std::vector<Kept>> cookies;
};
Last& LAST();

// The session cookies of the trusted domains, sorted by domain then name.
std::vector<Kept> session_only(const std::vector<tessel_window::Cookie>& cookies);

std::string stash_json(std::uint64_t saved_at, const std::vector<Kept>& cookies);
struct Stash {
  std::uint64_t saved_at = 0;
  std::vector<Kept> cookies;
};
std::optional<Stash> read_stash(std::string_view text);
// The cookie a kept one is restored as.
tessel_window::Cookie restored(const Kept& kept);

// The names of the cookies written (none when nothing was).
std::vector<std::string> save(tessel_window::Webview& window);
// How many kept cookies the window accepted.
int restore(tessel_window::Webview& window);
// Deletes the keyring item (failures ignored) and forgets LAST, so the next
// save writes again.
void clear();

}  // namespace tessel_session
