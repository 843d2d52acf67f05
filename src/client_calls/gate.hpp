#pragma once
// The one door of every local action of the agent: run now (with the
// launcher and the word that says why), ask (a consent card in the chat), a
// ready answer, or a refusal. A consent answers the card shown for the very
// same call: "once", or a rule that is saved into the folder's settings.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dispatch/dispatch.hpp"
#include "platform/json.hpp"
#include "client_calls/check.hpp"
#include "procs/runner.hpp"

namespace changes {
class Journal;
}

namespace gate {

inline constexpr std::string_view NO_CARD =
    "no card asked about this call: a consent answers the card the app showed for it";
inline constexpr std::string_view EACH_TIME = "this call is asked about each time: it can't be allowed for good";

// One call as the gate sees it.
struct Call {
  std::string workspace_id, session_id, kind;
  platform::Value args;
  std::optional<std::string> consent;
};

struct Folder {
  std::string mode;
  std::vector<std::string> rules;  // rule texts, in order
  commands::Launcher launcher;
  std::filesystem::path root;
  bool check = true;
};

// A run: the launcher for it, the secret-access note and the approval word
// ("free", "mode", "rule", "policy" or "user").
struct Allowed {
  std::optional<std::string> note;
  commands::Launcher launcher;
  std::string approval;
  std::optional<check::Plan> plan{};  // a cmd.check's judged plan
};

struct Ask {
  struct Command {
    std::string kind, subject, rule;
    bool sandboxed = false;
  };
  struct Secrets {
    std::string subject;
    std::vector<std::string> files;
    bool failed = false;
  };
  std::variant<Command, Secrets> card;

  // {"error": {...}, "ok": false}, members in key order.
  platform::Value to_json() const;
  // The same with every member of `extra` (an object) set into `error`.
  platform::Value json_with(const platform::Value& extra) const;
};

struct Refused {
  std::string message;
};

struct Gate {
  std::variant<Allowed, Ask, platform::Value, Refused> answer;

  const Refused* refusal() const { return std::get_if<Refused>(&answer); }
};

enum class Saved { yes, no };
// Saves a consent's rule text for the folder: yes, no (nowhere to save it) or
// an error text.
using SaveRule = std::function<std::expected<Saved, std::string>(const std::string& rule)>;

Gate decide(const Call& call, const Folder& folder, const SaveRule& save);

// A sandboxed run that was kept from secret files becomes a secrets card;
// otherwise the note and the approval word go into the result.
platform::Value ran(const Call& call, platform::Value result, const Allowed& run);
platform::Value approved_as(platform::Value result, std::string_view word);

struct Permissions {
  std::string mode;
  std::vector<std::string> rules;
  bool check = true;
};
// The folder's effective mode, rule texts and check flag; ask, no rules and
// checks on for an id with no folder.
std::expected<Permissions, std::string> folder_permissions(const std::string& workspace_id);

// The folder's permissions with this computer's launcher, decided; a consent
// rule is saved into the folder's local settings. `checks`: the folder's
// project checks are on (only a cmd.check plans by them).
Gate allowed(const std::filesystem::path& root, const Call& call, const Permissions& perms, bool checks);

// The one door of every call that acts on this computer: it asks the gate once,
// with the folder's permissions as the call resolved them, and shapes the
// answer once. A refusal fails the command; a card answers with its JSON, the
// members of `card` set into its error; a ready value is the answer; an
// allowed call comes back to be run.
using Passage = std::variant<Allowed, dispatch::Result>;
Passage pass(const std::filesystem::path& root, const Call& call, const Permissions& perms, bool checks,
             const platform::Value& card = platform::Value());

// A sink that sends each chunk of output as a {"stream", "text"} message on
// `output`; a channel the page has dropped is passed over.
commands::Sink output_sink(const dispatch::ChannelPtr& output);

// Runs an allowed call's tool (on the calling thread: the command body is
// already on the blocking pool), streaming output as {"stream", "text"}
// messages on `output`; the outcome's JSON.
platform::Value run_allowed(const std::filesystem::path& root, std::string_view kind, const platform::Value& args,
                            const Allowed& run, const std::string& session_id, changes::Journal* journal, bool check,
                            const dispatch::ChannelPtr& output);

}  // namespace gate
