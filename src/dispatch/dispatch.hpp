#pragma once
// The command dispatcher: finds a command by exact name, reads and checks its
// arguments before the body runs, runs the body and settles the call once.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace dispatch {

using platform::Value;

inline constexpr std::string_view CHANNEL_PREFIX = "__CHANNEL__:";

// A channel the page created for one call; messages reach it in the order sent,
// from any thread.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(const Value& message) = 0;
  // A message already written as compact JSON with members sorted by key (the
  // way `send` would write it), passed on without building a value: turn
  // events go by the thousand. Channels that need the value read it back.
  virtual void send_text(std::string json) { send(Value::parse(json)); }
  // Messages of that form that arrived together, in order: a channel that
  // hands messages to another thread can do so once for all of them.
  virtual void send_texts(std::vector<std::string> jsons) {
    for (auto& json : jsons) send_text(std::move(json));
  }
};
using ChannelPtr = std::shared_ptr<Channel>;

// What a body can reach of the running program: channels, windows, events.
// The GTK shell and the test harness each provide one.
class Host {
 public:
  virtual ~Host() = default;
  virtual ChannelPtr channel(std::uint64_t id) = 0;
  // Sends an application event to one window's page.
  virtual void emit(std::string_view window, std::string_view event, const Value& payload) = 0;
  // Un-minimizes, shows and focuses a window, when it exists.
  virtual void present(std::string_view window) = 0;
};

enum class Kind { string, boolean, u64, any, strings, values, channel };

struct Arg {
  std::string key;
  Kind kind;
  bool optional = false;
};

// How a body runs. `serial`: one at a time in order, on the blocking pool
// (the commands that ran on the UI thread); `task`: concurrently on a task
// worker, for bodies that never block; `pool`: on the blocking pool (files,
// locks, processes, the keyring); `hub`: on the Hub I/O pool, so a hung Hub
// cannot starve local work; `stream`: a Hub call that lasts as long as a chat
// turn, on a thread of its own, so running turns never hold up other Hub
// requests. None of them runs on the UI thread, and test builds check that a
// body that blocks is not on a task worker.
enum class Runs { serial, task, pool, hub, stream };

// Arguments after checking: every getter matches a declared argument.
class Args {
 public:
  const std::string& str(std::string_view key) const;
  std::optional<std::string> opt_str(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  // Any JSON; for an optional one, null when not given.
  const Value& json(std::string_view key) const;
  bool given(std::string_view key) const;
  std::vector<std::string> strings(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_strings(std::string_view key) const;
  std::vector<Value> values(std::string_view key) const;
  std::optional<std::vector<Value>> opt_values(std::string_view key) const;
  ChannelPtr channel(std::string_view key) const;

  Value raw = Value::object();
  std::vector<std::pair<std::string, ChannelPtr>> channels;
};

// A body's answer, or its error (a string for every command but hub_request).
using Result = std::expected<Value, Value>;
inline std::unexpected<Value> fail(std::string message) { return std::unexpected<Value>(Value(std::move(message))); }

using Body = std::function<Result(const Args&, Host&)>;

struct Command {
  std::string name;
  Runs runs;
  std::vector<Arg> args;
  Body body;
};

// Settles the page's call; called exactly once per call.
using Settle = std::function<void(Result)>;

class Registry {
 public:
  void add(Command c);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<Command> commands_;
  // The shortest and longest names registered: a name outside them is
  // unknown without a comparison.
  std::size_t shortest_ = SIZE_MAX, longest_ = 0;
};

// The 59 command names of the UI's interface and their permission names.
const std::vector<std::string_view>& command_names();
std::vector<std::string> permission_names();
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);
bool is_command_name(std::string_view name);

// Reads the declared arguments in order; the first failure is the error.
std::expected<Args, Value> read_args(const Command& cmd, const Value& args, Host& host);

// Starts one call: false when the name is unknown (nothing was started and the
// caller settles with "Command {} not found"). The call is settled exactly once.
bool dispatch(const Registry& table, std::string_view name, const Value& args, Host& host, Settle settle);
// A call whose payload was raw bytes instead of a JSON object.
bool dispatch_bytes(const Registry& table, std::string_view name, Host& host, Settle settle);

std::string not_found(std::string_view name);
std::string not_allowed(std::string_view name);

}  // namespace dispatch
