#pragma once
// The decision for each local action (run, and why, or ask, with the rule a
// card may offer), and the process-wide consent memory: chats in free mode and
// the calls whose card was shown.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gate/rules.hpp"
#include "platform/json.hpp"

namespace permissions {

enum class Mode { ask, accept_edits, workspace, free };
// A folder's mode text ("ask" for anything but the three), or free when the
// chat is in free mode.
Mode mode_of(std::string_view folder_mode, bool chat_free);

using Class = client_calls::GateClass;
Class class_of(std::string_view kind);

// What rules are matched against: the path, command line or remote.
std::string subject(std::string_view kind, const platform::Value& args, std::string_view planned);

// The rule text a card offers, or empty.
std::string suggest(std::string_view kind, std::string_view subject);

struct Decision {
  bool allowed = false;
  std::string why;         // allowed: "free", "mode", "rule" or "policy"
  std::string suggestion;  // asked: the rule text offered, possibly empty
  bool sandboxed = false;  // the command will run inside the folder's sandbox
  bool operator==(const Decision&) const = default;
};

Decision decide(Mode mode, const std::vector<Rule>& rules, std::string_view kind, std::string_view subject,
                bool sandbox_available);

// SipHash-1-3 (zero key) of the call: ids, kind and the arguments' compact
// JSON with keys sorted, so member order does not matter.
std::uint64_t ask_key(std::string_view workspace_id, std::string_view session_id, std::string_view kind,
                      const platform::Value& args);

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds CARD_GOOD{1800};

void asked(std::uint64_t key);
bool answered(std::uint64_t key);
// The same with the current time given (tests).
void asked_at(std::uint64_t key, Clock::time_point now);
bool answered_at(std::uint64_t key, Clock::time_point now);

bool is_free(std::string_view session_id);
void set_free(std::string_view session_id, bool on);

}  // namespace permissions
