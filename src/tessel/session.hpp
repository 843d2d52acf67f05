#pragma once
// The platform window's kept session cookies, in the keyring item service
// "pellora", account "tessel-session-cookies".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lock.hpp"

namespace tessel_session {

inline constexpr std::string_view SERVICE = "pellora";
inline constexpr std::string_view ACCOUNT = "tessel-session-cookies";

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

// Deletes the keyring item (failures ignored) and forgets LAST, so the next
// save writes again.
void clear();

}  // namespace tessel_session
