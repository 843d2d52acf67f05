/*
 * Finds the user's home directory from environment variables and derives the log folder; home_from
 * takes its lookup and platform as arguments, so either platform's rules can run anywhere.
 */
#include "app/home.hpp"

#include <cstdlib>

#include "platform/dirs.hpp"
#include "platform/text.hpp"

namespace home {

std::optional<std::string> user_home(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return platform::text::lossy(v);
}

std::optional<std::string> home_from(bool windows, const Lookup& env) {
  // A variable set to an empty string counts as unset, so an empty USERPROFILE falls through to
  // HOMEDRIVE plus HOMEPATH.
  auto nonempty = [&](const char* n) -> std::optional<std::string> {
    auto v = env(n);
    if (v && !v->empty()) return v;
    return std::nullopt;
  };
  if (!windows) return nonempty("HOME");
  if (auto p = nonempty("USERPROFILE")) return p;
  auto drive = nonempty("HOMEDRIVE"), path = nonempty("HOMEPATH");
  if (drive && path) return *drive + *path;
  return std::nullopt;
}

std::optional<std::filesystem::path> logs_dir() { return platform::dirs::logs_dir(user_home); }

}  // namespace home
