#pragma once
// The projects folder (projects.json in the configuration folder, else
// ~/Pellora), where a chat moved to a new folder gets it, and the checks and
// preparation of such a move.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "local_config/workspaces.hpp"
#include "platform/json.hpp"
#include "toolkit/outcome.hpp"

namespace projects {

struct Prepared {
  std::filesystem::path path;
  bool created = false;
  std::uint64_t copied = 0;
  std::uint64_t left_out = 0;
};

// Files a move may bring along.
inline constexpr std::uint64_t BRING_CAP = 209715200;

std::optional<std::string> load(const std::filesystem::path& config_dir);
std::expected<void, std::string> save(const std::filesystem::path& config_dir, const std::optional<std::string>& dir);
// The file's text for a setting: {"projects_dir": ...}, pretty, no final LF.
std::string file_text(const std::optional<std::string>& dir);
std::expected<std::filesystem::path, std::string> set_projects_dir(const std::filesystem::path& config_dir,
                                                                   const std::string& dir,
                                                                   const std::filesystem::path& home);
bool is_home(const std::filesystem::path& path, const std::filesystem::path& home);
std::expected<void, client_calls::Outcome> check_name(std::string_view name);
// The projects folder as set, else home/Pellora.
std::filesystem::path folder(const std::filesystem::path& config_dir, const std::filesystem::path& home);

std::expected<Prepared, client_calls::Outcome> prepare(const std::filesystem::path& config_dir,
                                                       const std::filesystem::path& home,
                                                       const std::optional<std::filesystem::path>& current,
                                                       const platform::Value& args);

platform::Value value(std::string_view mode, const workspaces::Recent& recent, bool created, std::uint64_t copied,
                      std::uint64_t left_out);

}  // namespace projects
