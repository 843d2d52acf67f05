#pragma once
// The browser driver, native side: the browser's folder, one call's request
// file, the driver started and bounded, and its answer file as an Outcome.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "procs/runner.hpp"
#include "toolkit/outcome.hpp"

namespace browser {

inline constexpr unsigned DRIVER_LIMIT_S = 90;
inline constexpr std::size_t MAX_IMAGES = 3, IMAGE_DATA_CHARS = 320000, VALUE_CHARS = 16000;

// The driver program as carried by this build.
std::string_view driver_text();

std::filesystem::path python_of(const std::filesystem::path& folder);
std::vector<std::pair<std::string, std::string>> env_for(const std::filesystem::path& folder);

// The args' members, then `action` and `prefixes` (replacing same-named ones).
platform::Value request_of(std::string_view kind, const platform::Value& args,
                           const std::vector<std::string>& prefixes);
// The driver's last non-blank answer line as an Outcome, bounded.
client_calls::Outcome answer_of(std::string_view text);

// Writes the driver when the file differs from driver_text(); the error text.
std::expected<void, std::string> place_driver(const std::filesystem::path& folder);

// One page: install when needed, then the driver's run (blocking).
client_calls::Outcome run(const std::filesystem::path& folder, std::string_view kind, const platform::Value& args,
                          const std::vector<std::string>& prefixes, const commands::Sink& sink);
// The driver's run alone, the install already done, with its time limit.
client_calls::Outcome drive(const std::filesystem::path& folder, std::string_view kind, const platform::Value& args,
                            const std::vector<std::string>& prefixes, unsigned limit_s = DRIVER_LIMIT_S);

}  // namespace browser
