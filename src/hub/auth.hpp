#pragma once
// The user's session with the Hub: device sign-in (one poll per call),
// sign-out and token rotation.
#include <expected>
#include <string>

#include "dispatch/dispatch.hpp"
#include "hub/client.hpp"

namespace hub::auth {

// One poll of the device login: the Hub's answer (without `token` once "ok").
std::expected<platform::Value, HubError> poll(const HubClient& hub, const std::string& login_id, const std::string& device);
std::expected<void, HubError> logout(const HubClient& hub, bool everywhere);

// The commands; errors are the texts the UI shows.
std::expected<platform::Value, std::string> login_poll(const std::string& hub_url, const std::string& login_id,
                                                       dispatch::Host& host);
std::expected<void, std::string> sign_out(bool everywhere);
std::expected<bool, std::string> refresh_token();

// Stores a new token with the Hub address; when the address cannot be written
// the token store is put back, so the saved address and token always belong
// to one Hub.
std::expected<void, std::string> store_sign_in(const std::string& token, const std::string& hub_url);

}  // namespace hub::auth
