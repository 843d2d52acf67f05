/*
 * Works out where the per-user home folder lies and reports which source decided it.
 * `pellora_home` is the pure decision: it sees the system only through its arguments, so the rules
 * of either platform can be run anywhere. `home_now` feeds it the real environment and the passwd
 * entry. Nothing here creates a folder.
 */
#include "local_config/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/dirs.hpp"
#include "platform/text.hpp"

namespace local_config {
namespace {

// On Windows "C:\x" and "C:/x" pass, but "C:x" does not, as it depends on the drive's current
// folder. Network paths must start with two backslashes.
bool absolute(bool windows, const std::string& s) {
  if (!windows) return s.starts_with('/');
  if (s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && (s[2] == '/' || s[2] == '\\'))
    return true;
  return s.starts_with("\\\\");
}

// With `keep_root`, "/a//" becomes "/a" and "/" stays "/". Without it "/" becomes empty and "C:\"
// becomes "C:", ready for the caller to append a separator and a name.
std::string normalise(bool windows, std::string s, bool keep_root) {
  char sep = windows ? '\\' : '/';
  if (windows)
    for (auto& c : s)
      if (c == '/') c = '\\';
  if (keep_root) {
    if (!windows) {
      while (s.size() > 1 && s.back() == '/') s.pop_back();
    } else {
      // A drive root such as C:\ stays whole, however many separators follow it.
      auto drive_root = [&] { return s.size() == 3 && s[1] == ':'; };
      while (s.size() > 1 && s.back() == sep && !drive_root()) s.pop_back();
    }
  } else {
    while (!s.empty() && s.back() == sep) s.pop_back();
  }
  return s;
}

}  // namespace

platform::Value Home::to_json() const {
  // A record of the resolve answer: members in this order, absent ones left out.
  platform::Value out = platform::Value::object();
  if (home) out["home"] = *home;
  if (from) out["from"] = *from;
  if (warning) out["warning"] = *warning;
  if (error) out["error"] = *error;
  return out;
}

Home pellora_home(bool windows, const Lookup& env, const std::optional<std::string>& passwd_home,
                  const std::optional<std::string>& profile_folder) {
  Home h;
  if (auto v = env("PELLORA_HOME"); v && !v->empty()) {
    if (absolute(windows, *v)) {
      h.home = normalise(windows, *v, true);
      h.from = "PELLORA_HOME";
      return h;
    }
    // A relative value is not used, but the search goes on, so a result can carry both a home and
    // this warning. An empty value counts as unset and gives no warning.
    h.warning = "pellora_home_not_absolute";
  }
  std::optional<std::string> base;
  auto nonempty = [&](const char* n) -> std::optional<std::string> {
    auto v = env(n);
    return v && !v->empty() ? v : std::nullopt;
  };
  if (!windows) {
    if (auto v = nonempty("HOME"); v && v->starts_with('/')) {
      base = v;
      h.from = "HOME";
    } else if (passwd_home && !passwd_home->empty()) {
      base = passwd_home;
      h.from = "passwd";
    }
  } else {
    // Neither variable is absolute alone; "C:" and "\Users\x" are joined first and then tested as
    // "C:\Users\x".
    auto drive = nonempty("HOMEDRIVE"), path = nonempty("HOMEPATH");
    if (auto v = nonempty("USERPROFILE"); v && absolute(true, *v)) {
      base = v;
      h.from = "USERPROFILE";
    } else if (drive && path && absolute(true, *drive + *path)) {
      base = *drive + *path;
      h.from = "HOMEDRIVE+HOMEPATH";
    } else if (profile_folder && !profile_folder->empty()) {
      base = profile_folder;
      h.from = "profile_folder";
    }
  }
  if (!base) {
    h.error = "no_home";
    return h;
  }
  // The base has lost its trailing separators, so exactly one is added: "/" gives "/.pellora", not
  // "//.pellora".
  h.home = normalise(windows, *base, false) + (windows ? "\\" : "/") + ".pellora";
  return h;
}

Home home_now() {
  std::optional<std::string> pw_home;
  std::vector<char> buf(16384, 0);
  struct passwd pw {}, *res = nullptr;
  // A user without an entry yields success with a null `res`, hence both tests. `pw_dir` points
  // into `buf`, so the text is copied out while the buffer lives.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir && *res->pw_dir)
    pw_home = platform::text::lossy(res->pw_dir);
  // A variable that is not valid UTF-8 counts as unset, so such a HOME falls back to the passwd
  // folder, whose text is converted lossily instead.
  auto strict = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v || !platform::text::is_utf8(v)) return std::nullopt;
    return std::string(v);
  };
  return pellora_home(false, strict, pw_home, std::nullopt);
}

std::expected<std::filesystem::path, std::string> config_dir() {
  if (auto d = platform::dirs::config_dir(platform::dirs::env)) return *d;
  return std::unexpected(std::string("unknown path"));
}

platform::Value LoadedSettings::to_json() const {
  platform::Value v = platform::Value::object();
  v["hub_url"] = hub_url;
  v["has_token"] = has_token;
  return v;
}

}  // namespace local_config
