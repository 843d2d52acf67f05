/*
 * Turns a HubError into what callers need: a display text, an HTTP status, the Hub's own detail,
 * or all three as JSON. What the stored text means depends on the kind, so each method chooses by
 * kind first.
 */
#include "hub/errors.hpp"

#include <fmt/format.h>

namespace hub {

// Rejected and Setup texts are shown without a prefix, as they are already whole messages.
std::string HubError::display() const {
  switch (kind_) {
    case Kind::Unreachable: return fmt::format("unreachable: {}", text_);
    case Kind::Auth: return "auth: the Hub rejected the token";
    case Kind::NotFound: return fmt::format("not_found: {}", text_);
    case Kind::Rejected: return text_;
    case Kind::TooLarge: return fmt::format("too_large: {}", text_);
    case Kind::Http: return fmt::format("http {}: {}", status_, text_);
    case Kind::Stream: return fmt::format("stream: {}", text_);
    case Kind::Setup: return text_;
    case Kind::Refused: return fmt::format("refused: {}", text_);
  }
  return text_;
}

// Auth and NotFound imply their codes; kinds without an HTTP status give none.
std::optional<std::uint16_t> HubError::status() const {
  switch (kind_) {
    case Kind::Auth: return 401;
    case Kind::NotFound: return 404;
    case Kind::Rejected:
    case Kind::Http: return status_;
    default: return std::nullopt;
  }
}

// A Rejected text was already taken from the body, while Http keeps the raw body and is parsed
// here.
std::optional<std::string> HubError::detail() const {
  if (kind_ == Kind::Rejected) return text_;
  if (kind_ != Kind::Http) return std::nullopt;
  return detail_of(text_);
}

// A body that is not a JSON object, or whose "detail" is not a string, gives none.
std::optional<std::string> detail_of(const std::string& body) {
  auto parsed = platform::parse_outside(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& v = *parsed;
  auto it = v.find("detail");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Missing values are written as null, so all three members are present for every kind.
platform::Value HubError::to_json() const {
  platform::Sorted out = platform::Sorted::object();
  out["message"] = display();
  auto s = status();
  out["status"] = s ? platform::Sorted(*s) : platform::Sorted(nullptr);
  auto d = detail();
  out["detail"] = d ? platform::Sorted(*d) : platform::Sorted(nullptr);
  return platform::sorted(out);
}

}  // namespace hub
