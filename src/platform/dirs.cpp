/*
 * Derives the program's log, config, cache and data folders from a lookup the caller passes in, so
 * the rules run equally on the real environment or a substitute. The folder functions differ only
 * in the variable, fallback and leaf they hand to xdg, which touches no disk.
 */
#include "platform/dirs.hpp"

#include <cstdlib>

#include "platform/text.hpp"

namespace platform::dirs {

std::optional<std::string> env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return text::lossy(v);
}

std::optional<std::filesystem::path> xdg(const Lookup& lookup, const char* xdg_var, const char* fallback,
                                         const char* leaf) {
  // A relative or empty value counts as unset: "state" falls through to HOME.
  if (auto v = lookup(xdg_var); v && v->starts_with('/')) return std::filesystem::path(*v) / leaf;
  auto home = lookup("HOME");
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / fallback / leaf;
}

std::optional<std::filesystem::path> logs_dir(const Lookup& e) { return xdg(e, "XDG_STATE_HOME", ".local/state", "Pellora"); }
std::optional<std::filesystem::path> config_dir(const Lookup& e) { return xdg(e, "XDG_CONFIG_HOME", ".config", BUNDLE_ID); }
std::optional<std::filesystem::path> cache_dir(const Lookup& e) { return xdg(e, "XDG_CACHE_HOME", ".cache", BUNDLE_ID); }
std::optional<std::filesystem::path> data_dir(const Lookup& e) { return xdg(e, "XDG_DATA_HOME", ".local/share", BUNDLE_ID); }

}  // namespace platform::dirs
