#pragma once
// The result of every local tool call, and the small value helpers that keep
// tool results within what the Hub accepts.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace client_calls {

// A value (the call ran), or a refusal (nothing was changed: an argument or a
// rule stopped it), or a failure (it was tried and went wrong).
class Outcome {
 public:
  enum class Kind { value, refused, failed };

  static Outcome of(platform::Value v) { return Outcome(Kind::value, std::move(v), {}); }
  static Outcome refusal(std::string message) { return Outcome(Kind::refused, nullptr, std::move(message)); }
  static Outcome failure(std::string message) { return Outcome(Kind::failed, nullptr, std::move(message)); }

  Kind kind() const { return kind_; }
  bool ok() const { return kind_ == Kind::value; }
  const platform::Value& value() const { return value_; }
  const std::string& message() const { return message_; }

  // {"ok": true, "value": v} or {"error": {"kind": ..., "message": m}, "ok": false}
  // (members in key order).
  platform::Value to_json() const;

  bool operator==(const Outcome&) const = default;

 private:
  Outcome(Kind k, platform::Value v, std::string m) : kind_(k), value_(std::move(v)), message_(std::move(m)) {}
  Kind kind_;
  platform::Value value_;
  std::string message_;
};

Outcome refused(std::string_view message);
Outcome failed(std::string_view message);
// The message of a refusal or failure; empty for a value.
std::string outcome_err(Outcome&& outcome);

// args[key] when it is a string, else "" (missing and empty are the same).
std::string text(const platform::Value& args, std::string_view key);

// A NUL among the first 8000 bytes.
bool binary(std::string_view bytes);

// Characters of the value's JSON text written with ", " and ": " separators,
// counted without writing it.
std::size_t json_chars(const platform::Value& value);
std::size_t json_chars(const platform::Sorted& value);

// The text when it has at most `max` characters, else its first `max`
// characters and "… [cut: N more characters]".
std::string cut(std::string_view text, std::size_t max);

// A list kept under a character budget; once a value does not fit, nothing
// more is taken.
struct Fitting {
  std::vector<platform::Value> items;
  std::size_t budget = 0;
  bool truncated = false;

  bool push(platform::Value value);
};

// Does this file name (the last component of a path) name a secret file.
bool secret(std::string_view name);

}  // namespace client_calls
