/*
 * Looks a command up by name, checks its JSON arguments and runs its body on the worker the
 * command asks for. dispatch and dispatch_bytes both go through start, which posts a job and
 * returns; the job calls run_call, which has read_args build an Args, hands that to the body and
 * passes the outcome to the settle callback. Bad arguments and exceptions thrown by a body become
 * error values on that same path. Jobs keep a pointer into the Registry and a reference to the
 * Host, so both have to outlive the calls in progress.
 */
#include "dispatch/dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <fmt/format.h>

#include "platform/runtime.hpp"

namespace dispatch {
namespace {

// Words a value for an error message. Strings and floats go through dump(), so a string appears
// quoted and escaped, and 1.0 keeps its fraction.
std::string found_text(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Value::value_t::string: return fmt::format("string {}", v.dump());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string type_error(const Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_text(found), expected);
}

std::string invalid(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// Args::json returns a reference, so an absent key needs an object that outlives the call.
const Value NULL_VALUE;

}  // namespace

std::string not_found(std::string_view name) { return fmt::format("Command {} not found", name); }
std::string not_allowed(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

// ---- Args ----

const std::string& Args::str(std::string_view key) const { return raw.at(std::string(key)).get_ref<const std::string&>(); }
// given() is asked first because a null may be stored under the key, and reading that as a string
// would throw.
std::optional<std::string> Args::opt_str(std::string_view key) const {
  if (!given(key)) return std::nullopt;
  return raw.at(std::string(key)).get<std::string>();
}
// For required arguments: at() throws on an absent key, which run_call turns into the call's
// error.
bool Args::boolean(std::string_view key) const { return raw.at(std::string(key)).get<bool>(); }
std::optional<bool> Args::opt_bool(std::string_view key) const {
  if (!given(key)) return std::nullopt;
  return raw.at(std::string(key)).get<bool>();
}
std::uint64_t Args::u64(std::string_view key) const { return raw.at(std::string(key)).get<std::uint64_t>(); }
const Value& Args::json(std::string_view key) const {
  auto it = raw.find(std::string(key));
  return it == raw.end() ? NULL_VALUE : *it;
}
// read_args leaves an absent optional out of raw but stores one sent as null; both count as not
// given here.
bool Args::given(std::string_view key) const {
  auto it = raw.find(std::string(key));
  return it != raw.end() && !it->is_null();
}
std::vector<std::string> Args::strings(std::string_view key) const {
  return raw.at(std::string(key)).get<std::vector<std::string>>();
}
std::optional<std::vector<std::string>> Args::opt_strings(std::string_view key) const {
  if (!given(key)) return std::nullopt;
  return strings(key);
}
std::vector<Value> Args::values(std::string_view key) const {
  std::vector<Value> out;
  for (const auto& v : raw.at(std::string(key))) out.push_back(v);
  return out;
}
std::optional<std::vector<Value>> Args::opt_values(std::string_view key) const {
  if (!given(key)) return std::nullopt;
  return values(key);
}
// Null when an optional channel was left out or sent as null. The shared pointer lets a body keep
// the channel after its Args are gone.
ChannelPtr Args::channel(std::string_view key) const {
  for (const auto& [k, c] : channels)
    if (k == key) return c;
  return nullptr;
}

// ---- Registry ----

void Registry::add(Command c) {
  // The name's length is read before c is moved from. Adding can reallocate commands_, which
  // invalidates pointers from find, including those held by posted jobs, so registration has to be
  // finished before calls start.
  shortest_ = std::min(shortest_, c.name.size());
  longest_ = std::max(longest_, c.name.size());
  commands_.push_back(std::move(c));
}

const Command* Registry::find(std::string_view name) const {
  // With names of 4 to 9 characters, lengths 3 and 10 stop here. An empty registry rejects every
  // name, as shortest_ is still SIZE_MAX and longest_ 0.
  if (name.size() < shortest_ || name.size() > longest_) return nullptr;
  for (const auto& c : commands_)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> Registry::names() const {
  std::vector<std::string> out;
  for (const auto& c : commands_) out.push_back(c.name);
  return out;
}

namespace {
// Underscores become hyphens: "allow" and "hub_request" give "allow-hub-request".
std::string permission(std::string_view verb, std::string_view command) {
  std::string out(verb);
  out += '-';
  for (char c : command) out += c == '_' ? '-' : c;
  return out;
}
}  // namespace

std::string allow_permission(std::string_view command) { return permission("allow", command); }
std::string deny_permission(std::string_view command) { return permission("deny", command); }

std::vector<std::string> permission_names() {
  std::vector<std::string> out;
  for (auto name : command_names()) {
    out.push_back(allow_permission(name));
    out.push_back(deny_permission(name));
  }
  return out;
}

// Checks the fixed list from command_names, not what a Registry holds.
bool is_command_name(std::string_view name) {
  for (auto n : command_names())
    if (n == name) return true;
  return false;
}

// ---- Reading arguments ----

std::expected<Args, Value> read_args(const Command& cmd, const Value& args, Host& host) {
  Args out;
  for (const auto& arg : cmd.args) {
    // Stays null for an absent key, which keeps that case apart from a key sent with a JSON null.
    const Value* v = nullptr;
    // Arguments that are not an object count as having no keys, so a command with only optional
    // arguments still accepts them.
    if (args.is_object()) {
      auto it = args.find(arg.key);
      if (it != args.end()) v = &*it;
    }
    if (!v) {
      if (arg.optional) continue;
      return std::unexpected(Value(invalid(arg.key, cmd.name, fmt::format("command {} missing required key {}", cmd.name, arg.key))));
    }
    // A null for any other required kind falls through to the switch and fails there, as in
    // "invalid type: null, expected a string".
    if (v->is_null() && (arg.optional || arg.kind == Kind::any)) {
      out.raw[arg.key] = nullptr;
      continue;
    }
    auto bad = [&](std::string detail) { return std::unexpected(Value(invalid(arg.key, cmd.name, detail))); };
    switch (arg.kind) {
      case Kind::string:
        if (!v->is_string()) return bad(type_error(*v, "a string"));
        break;
      case Kind::boolean:
        if (!v->is_boolean()) return bad(type_error(*v, "a boolean"));
        break;
      case Kind::u64:
        // is_number_integer is also true for unsigned values, hence the second test. A parsed -3
        // is reported here as an invalid value, while 2.5 reaches the next check and is an invalid
        // type.
        if (v->is_number_integer() && !v->is_number_unsigned())
          return bad(fmt::format("invalid value: integer `{}`, expected u64", v->get<std::int64_t>()));
        if (!v->is_number_unsigned()) return bad(type_error(*v, "u64"));
        break;
      case Kind::any:
        break;
      case Kind::strings:
        if (!v->is_array()) return bad(type_error(*v, "a sequence"));
        for (const auto& e : *v)
          if (!e.is_string()) return bad(type_error(e, "a string"));
        break;
      case Kind::values:
        if (!v->is_array()) return bad(type_error(*v, "a sequence"));
        break;
      case Kind::channel: {
        if (!v->is_string()) return bad(type_error(*v, "a string"));
        const auto& s = v->get_ref<const std::string&>();
        std::uint64_t id = 0;
        // The prefix alone, without an ID after it, is refused.
        bool ok = s.starts_with(CHANNEL_PREFIX) && s.size() > CHANNEL_PREFIX.size();
        if (ok) {
          auto digits = std::string_view(s).substr(CHANNEL_PREFIX.size());
          auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
          // The whole rest must be digits that fit 64 bits: "12x" stops before the end, "-1" does
          // not parse as unsigned, and too large a number sets ec.
          ok = ec == std::errc() && p == digits.data() + digits.size();
        }
        if (!ok)
          return std::unexpected(Value(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", s, CHANNEL_PREFIX)));
        // The host is asked for the channel at once, so a later argument can still fail after this
        // one was obtained.
        out.channels.emplace_back(arg.key, host.channel(id));
        break;
      }
    }
    // A channel's string is stored too, which lets given() answer for channel keys.
    out.raw[arg.key] = *v;
  }
  return out;
}

// ---- Dispatch ----

namespace {

void run_call(const Command& cmd, std::shared_ptr<Value> args, Host& host, bool bytes, Settle settle) {
  Result result;
  try {
    if (bytes) {
      // A bytes payload carries no keys, so the first required argument is reported as missing its
      // value. Commands without required arguments go on with an empty object.
      auto first = std::find_if(cmd.args.begin(), cmd.args.end(), [](const Arg& a) { return !a.optional; });
      if (first != cmd.args.end()) {
        settle(std::unexpected(Value(invalid(first->key, cmd.name,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", cmd.name, first->key)))));
        return;
      }
    }
    auto read = read_args(cmd, *args, host);
    if (!read) {
      settle(std::unexpected(read.error()));
      return;
    }
    result = cmd.body(*read, host);
  } catch (const std::exception& e) {
    result = fail(fmt::format("{}: failed inside: {}", cmd.name, e.what()));
  } catch (...) {
    result = fail(fmt::format("{}: failed inside", cmd.name));
  }
  // Outside the try, so an exception from this settle is not mistaken for a failure of the body.
  settle(std::move(result));
}

// On false, settle is dropped without being called; a caller that still has to answer needs its
// own copy.
bool start(const Registry& table, std::string_view name, Value args, Host& host, Settle settle, bool bytes) {
  const Command* cmd = table.find(name);
  if (!cmd) return false;
  // Shared by every copy of the callback: whichever copy exchanges the flag first settles, and
  // later calls do nothing.
  auto once = std::make_shared<std::atomic<bool>>(false);
  Settle settle_once = [once, settle = std::move(settle)](Result r) {
    if (!once->exchange(true)) settle(std::move(r));
  };
  // Held by shared pointer so that copying the job does not copy the JSON.
  auto shared_args = std::make_shared<Value>(std::move(args));
  auto job = [cmd, shared_args, &host, bytes, settle_once] { run_call(*cmd, shared_args, host, bytes, settle_once); };
  switch (cmd->runs) {
    case Runs::serial: platform::runtime::post_serial(job); break;
    case Runs::task: platform::runtime::post_task(job); break;
    case Runs::pool: platform::runtime::post_blocking(job); break;
    case Runs::hub: platform::runtime::post_hub(job); break;
    case Runs::stream: platform::runtime::post_thread(job); break;
  }
  return true;
}

}  // namespace

// args is copied into start, so the caller's value may go away as soon as this returns.
bool dispatch(const Registry& table, std::string_view name, const Value& args, Host& host, Settle settle) {
  return start(table, name, args, host, std::move(settle), false);
}

bool dispatch_bytes(const Registry& table, std::string_view name, Host& host, Settle settle) {
  return start(table, name, Value::object(), host, std::move(settle), true);
}

}  // namespace dispatch
