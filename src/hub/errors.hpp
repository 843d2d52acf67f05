#pragma once
// The error of every Hub call. Its display text is what the user reads; the
// relay hands the UI its three-member object instead.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json.hpp"

namespace hub {

class HubError {
 public:
  // Declaration order is part of the type's contract.
  enum class Kind { Unreachable, Auth, NotFound, Rejected, TooLarge, Http, Stream, Setup, Refused };

  static HubError unreachable(std::string text) { return {Kind::Unreachable, 0, std::move(text)}; }
  static HubError auth() { return {Kind::Auth, 0, {}}; }
  static HubError not_found(std::string path) { return {Kind::NotFound, 0, std::move(path)}; }
  static HubError rejected(std::uint16_t status, std::string detail) { return {Kind::Rejected, status, std::move(detail)}; }
  static HubError too_large(std::string text) { return {Kind::TooLarge, 0, std::move(text)}; }
  static HubError http(std::uint16_t status, std::string body) { return {Kind::Http, status, std::move(body)}; }
  static HubError stream(std::string text) { return {Kind::Stream, 0, std::move(text)}; }
  static HubError setup(std::string text) { return {Kind::Setup, 0, std::move(text)}; }
  static HubError refused(std::string text) { return {Kind::Refused, 0, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The carried text: the detail of Rejected, the body of Http, else the payload.
  const std::string& text() const { return text_; }

  std::string display() const;
  // The HTTP status the UI sees: 401, 404, or the stored one of Rejected and Http.
  std::optional<std::uint16_t> status() const;
  // The Hub's `detail`: Rejected's own, or a string `detail` of an Http body.
  std::optional<std::string> detail() const;
  // {detail, message, status}, members in key order.
  platform::Value to_json() const;

  bool operator==(const HubError&) const = default;

 private:
  HubError(Kind k, std::uint16_t s, std::string t) : kind_(k), status_(s), text_(std::move(t)) {}
  Kind kind_;
  std::uint16_t status_;
  std::string text_;
};

// The string `detail` of a JSON object body, or none.
std::optional<std::string> detail_of(const std::string& body);

}  // namespace hub
