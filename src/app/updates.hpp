#pragma once
// Update offers: the Hub's release description compared with the running
// version.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

namespace updates {

using Version = std::array<std::uint64_t, 3>;

std::optional<Version> parse_version(std::string_view text);

struct Offer {
  std::string current, version, notes;
  std::optional<std::string> download_url;
  bool installable = false;
};
platform::Value to_json(const Offer& offer);

std::optional<Offer> offer_on(bool windows, std::string_view hub, std::string_view current,
                              const platform::Value& release);

}  // namespace updates
