#pragma once
// Linux folders of the program (XDG), in place of the macOS ones.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform::dirs {

inline constexpr const char* BUNDLE_ID = "ai.vantorel.pellora";

using Lookup = std::function<std::optional<std::string>(const std::string&)>;

// $<xdg_var>/<leaf> when the variable is absolute, else <HOME>/<fallback>/<leaf>;
// none without a usable HOME.
std::optional<std::filesystem::path> xdg(const Lookup& env, const char* xdg_var, const char* fallback,
                                         const char* leaf);
std::optional<std::filesystem::path> logs_dir(const Lookup& env);
std::optional<std::filesystem::path> config_dir(const Lookup& env);
std::optional<std::filesystem::path> cache_dir(const Lookup& env);
std::optional<std::filesystem::path> data_dir(const Lookup& env);

// Lookup of the real environment (lossy).
std::optional<std::string> env(const std::string& name);

}  // namespace platform::dirs
