/*
 * Keeps the Hub's URL in a JSON settings file and its token in the system keyring, with an
 * in-process copy of the token. The first token lookup fills that copy; saving and clearing go to
 * the keyring first and then update the copy under the lock.
 */
#include "hub/settings.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/keyring.hpp"
#include "platform/lock.hpp"
#include "platform/words.hpp"

namespace hub::settings {
namespace {

constexpr std::size_t SETTINGS_CAP = 1 << 20;

// `absent` records that a lookup yielded no token, so later calls do not ask the keyring again;
// `not_loaded` makes the next call ask.
enum class State { not_loaded, absent, present };

struct Cache {
  State state = State::not_loaded;
  std::string token;
};

// TOKEN: one process-wide lock around the cached state. A poisoned lock is
// used as it stands: every write leaves the state whole.
platform::PoisonMutex TOKEN_LOCK;
Cache TOKEN;

std::string keyring_error(const std::string& text) {
  return fmt::format("{}: {}", platform::words::here("keychain"), text);
}

}  // namespace

// A failed read, invalid JSON, a non-object and a missing or non-string `hub_url` all give none.
std::optional<std::string> load(const std::filesystem::path& dir) {
  auto text = platform::files::read_small(dir / "settings.json", SETTINGS_CAP, true);
  if (!text) return std::nullopt;
  auto parsed = platform::parse_outside(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& v = *parsed;
  auto it = v.find("hub_url");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  std::string url = it->get<std::string>();
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Compared after the slashes are trimmed, so a retired URL saved with a trailing slash matches
  // too. The replacement is only returned; the file keeps the old value.
  for (auto retired : RETIRED_HUB_URLS)
    if (url == retired) return std::string(DEFAULT_HUB_URL);
  return url;
}

std::expected<void, std::string> save(const std::filesystem::path& dir, std::string_view hub_url) {
  platform::Value v = platform::Value::object();
  v["hub_url"] = std::string(hub_url);
  // Replaced whole: a write cut short never leaves a half file that reads as
  // "not configured".
  return platform::files::write_atomic(dir / "settings.json", v.dump(2), true);
}

std::optional<std::string> token() {
  // Held across the keyring read, so simultaneous first callers wait for one lookup instead of
  // each making their own.
  auto g = TOKEN_LOCK.lock_anyway();
  if (TOKEN.state == State::not_loaded) {
    auto found = platform::keyring::read(SERVICE, ACCOUNT);
    if (found && *found) {
      TOKEN.state = State::present;
      TOKEN.token = **found;
    } else {
      TOKEN.state = State::absent;
      TOKEN.token.clear();
    }
  }
  if (TOKEN.state == State::present) return TOKEN.token;
  return std::nullopt;
}

std::expected<void, std::string> set_token(const std::string& token) {
  auto written = platform::keyring::write(SERVICE, ACCOUNT, "Pellora Hub token", token);
  // A failed write returns before the cache is touched, so token() goes on answering as before.
  if (!written) return std::unexpected(keyring_error(written.error()));
  auto g = TOKEN_LOCK.lock_anyway();
  TOKEN.state = State::present;
  TOKEN.token = token;
  return {};
}

std::expected<void, std::string> clear_token() {
  auto removed = platform::keyring::remove(SERVICE, ACCOUNT);
  auto g = TOKEN_LOCK.lock_anyway();
  TOKEN.token.clear();
  // After a failed removal the keyring may still hold the token, so the state returns to
  // `not_loaded` and the next token() looks again.
  TOKEN.state = removed ? State::absent : State::not_loaded;
  if (!removed) return std::unexpected(keyring_error(removed.error()));
  return {};
}

// Puts back an earlier token() result, where none means clearing; errors are dropped, as the
// caller gets no result.
void restore_token(const std::optional<std::string>& previous) {
  if (previous) (void)set_token(*previous);
  else (void)clear_token();
}

// Resets only the copy in memory; the keyring entry stays and is read again on the next token().
void forget_cache() {
  auto g = TOKEN_LOCK.lock_anyway();
  TOKEN = Cache{};
}

}  // namespace hub::settings

namespace hub {

// Turns an exception from the lookup into none, so callers see it as having no token.
std::optional<std::string> token() {
  try {
    return settings::token();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace hub
