/*
 * Signs the user in and out of the Hub and swaps the stored token for a new one. A sign-in polls
 * without a token until the Hub answers "ok", then stores token and address together before the
 * window is shown. Signing out and refreshing build their client from what is stored, so they act
 * on the saved Hub.
 */
#include "hub/auth.hpp"

#include <mutex>

#include "hub/settings.hpp"
#include "local_config/home.hpp"
#include "platform/try.hpp"
#include "tessel/session.hpp"
#include "platform/os_open.hpp"

namespace hub::auth {
namespace {

// Refreshes run one at a time: two overlapping ones would both send the old
// token, and the one stored last could be the one the other revoked.
std::mutex REFRESH;

// A client with an empty token sends no Authorization header, which is how a sign-in polls before
// it has one.
http::Request json_post(const HubClient& hub, const std::string& path, const platform::Sorted& body) {
  http::Request r{"POST", hub.base() + path, {}, platform::sorted(body).dump()};
  if (!hub.token().empty()) r.headers.push_back(bearer(hub.token()));
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

}  // namespace

// A blank body is a stream error here, since a poll without a state tells the caller nothing.
std::expected<platform::Value, HubError> poll(const HubClient& hub, const std::string& login_id, const std::string& device) {
  auto answer = TRY(check(http::send(json_post(hub, "/auth/login/poll", {{"login_id", login_id}, {"device", device}}))));
  return read_json(*answer, false);
}

std::expected<void, HubError> logout(const HubClient& hub, bool everywhere) {
  auto answer = TRY(check(http::send(json_post(hub, "/auth/logout", {{"everywhere", everywhere}}))));
  return {};
}

// The old token is read before it is overwritten, because the rollback after a failed address
// write needs it.
std::expected<void, std::string> store_sign_in(const std::string& token, const std::string& hub_url) {
  auto previous = settings::token();
  if (auto stored = settings::set_token(token); !stored) return stored;
  auto dir = local_config::config_dir();
  std::expected<void, std::string> saved = dir ? settings::save(*dir, hub_url) : std::unexpected(dir.error());
  if (!saved) settings::restore_token(previous);
  return saved;
}

std::expected<platform::Value, std::string> login_poll(const std::string& hub_url, const std::string& login_id,
                                                       dispatch::Host& host) {
  HubClient hub(hub_url, "");
  auto answer = poll(hub, login_id, os_open::device_name());
  if (!answer) return std::unexpected(answer.error().display());
  auto& v = *answer;
  auto state = v.is_object() ? v.find("state") : v.end();
  // Any answer whose state is not "ok" goes back as it came and stores nothing, so the caller can
  // poll again.
  if (!v.is_object() || state == v.end() || !state->is_string() || *state != "ok") return v;
  auto token = v.find("token");
  if (token == v.end() || !token->is_string()) return std::unexpected(std::string("sign-in: no token in the answer"));
  if (auto stored = store_sign_in(token->get<std::string>(), hub_url); !stored) return std::unexpected(stored.error());
  // The caller gets the answer without the token, which by now is stored.
  v.erase("token");
  host.present("main");
  return v;
}

// Without a usable client the Hub call is skipped and the local session is still cleared. An
// unreachable Hub or a rejected token doesn't stop the clearing either; any other error returns
// first and leaves the token stored.
std::expected<void, std::string> sign_out(bool everywhere) {
  if (auto hub = client()) {
    auto out = logout(*hub, everywhere);
    if (!out && out.error().kind() != HubError::Kind::Unreachable && out.error().kind() != HubError::Kind::Auth)
      return std::unexpected(out.error().display());
  }
  tessel_session::clear();
  return settings::clear_token();
}

// The client is built under the lock, so a waiting refresh reads the token the one before it
// stored. False means the Hub answered 409 and the stored token was left as it is.
std::expected<bool, std::string> refresh_token() {
  std::lock_guard one_at_a_time(REFRESH);
  auto hub = TRY(client());
  auto answer = hub.request("POST", "/auth/refresh");
  if (!answer) {
    if (answer.error().kind() == HubError::Kind::Rejected && answer.error().status() == 409) return false;
    return std::unexpected(answer.error().display());
  }
  auto token = answer->is_object() ? answer->find("token") : answer->end();
  if (!answer->is_object() || token == answer->end() || !token->is_string())
    return std::unexpected(std::string("refresh: no token in the answer"));
  std::string fresh = token->get<std::string>();
  std::expected<void, std::string> stored;
  // An exception from the token store becomes an error text, like a failure it returns.
  try {
    stored = settings::set_token(fresh);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("refresh: storing the token failed"));
  }
  if (!stored) return std::unexpected(stored.error());
  return true;
}

}  // namespace hub::auth
