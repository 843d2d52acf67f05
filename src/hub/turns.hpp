#pragma once
// Chat turns: post a turn (or re-attach to a running one), pass every event's
// JSON to the UI's channel, stop at the turn's end, and reconnect after a
// broken connection from the last event seen.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/dispatch.hpp"
#include "hub/client.hpp"
#include "hub/errors.hpp"

namespace hub::turns {

inline constexpr std::string_view GONE_MESSAGE =
    "The Pellora server no longer has this reply (it restarted). The chat shows how it ended.";
inline constexpr std::string_view GIVE_UP =
    "the connection to the Hub dropped and the reply couldn't be reached again. Open the chat again to see how it ended.";

struct Follow {
  std::string session_id;
  std::optional<std::string> turn_id;     // attach_turn's; send_turn learns it from turn_start
  std::optional<platform::Value> body;    // the turn to post (send_turn)
  std::uint64_t after = 0;
};

// Success: the turn ended (an ending event, or the gone event was sent).
std::expected<void, HubError> follow_turn(const HubClient& client, Follow follow, const dispatch::ChannelPtr& sink);

// The events the native side adds to the stream.
platform::Value reconnecting_event(const std::string& session_id, unsigned attempt);
platform::Value gone_event(const std::string& session_id);

// A decimal unsigned 64-bit id: an optional "+", then digits, no overflow.
std::optional<std::uint64_t> event_number(std::string_view id);

}  // namespace hub::turns
