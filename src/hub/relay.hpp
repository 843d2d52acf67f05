#pragma once
// The UI's plain REST calls to the Hub, relayed with the stored token.
#include <expected>
#include <optional>
#include <string>

#include "platform/json.hpp"

namespace hub::relay {

// The Hub's JSON, or the Hub error's object {detail, message, status}.
std::expected<platform::Value, platform::Value> hub_request(const std::string& method, const std::string& path,
                                                            const platform::Value* body,
                                                            const std::optional<std::string>& hub_url);

}  // namespace hub::relay
