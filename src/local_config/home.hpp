#pragma once
// The program's per-user home folder (~/.pellora or PELLORA_HOME) and the
// application's configuration folder.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/json.hpp"

namespace local_config {

struct Home {
  std::optional<std::string> home, from, warning, error;
  platform::Value to_json() const;
};

using Lookup = std::function<std::optional<std::string>(const std::string&)>;

Home pellora_home(bool windows, const Lookup& env, const std::optional<std::string>& passwd_home,
                  const std::optional<std::string>& profile_folder);
Home home_now();

// The configuration folder; creates nothing.
std::expected<std::filesystem::path, std::string> config_dir();

// The answer of load_settings.
struct LoadedSettings {
  std::string hub_url;
  bool has_token = false;
  platform::Value to_json() const;
};

}  // namespace local_config
