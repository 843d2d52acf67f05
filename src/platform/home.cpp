/*
 * Picks the home folder from environment variables, by the Windows rule or the plain HOME rule, an
 * empty variable counting as absent. The log folder comes from platform::dirs, without home_from.
 */
#include "platform/home.hpp"

#include "platform/dirs.hpp"

namespace home {

std::optional<std::string> user_home(const std::string& name) { return platform::dirs::env(name); }

std::optional<std::string> home_from(bool windows, const Lookup& env) {
  auto nonempty = [&](const char* n) -> std::optional<std::string> {
    auto v = env(n);
    if (v && !v->empty()) return v;
    return std::nullopt;
  };
  if (!windows) return nonempty("HOME");
  if (auto p = nonempty("USERPROFILE")) return p;
  auto drive = nonempty("HOMEDRIVE"), path = nonempty("HOMEPATH");
  // Joined with no separator: "C:" and "\Users\me" give "C:\Users\me".
  if (drive && path) return *drive + *path;
  return std::nullopt;
}

std::optional<std::filesystem::path> logs_dir() { return platform::dirs::logs_dir(user_home); }

}  // namespace home
