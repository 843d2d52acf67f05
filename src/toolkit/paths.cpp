#include "toolkit/paths.hpp"
#include "toolkit/tool_kinds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/home.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;

namespace client_calls {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_git(std::string_view part) { return platform::text::ascii_lower(part) == ".git"; }


// Components of an absolute or relative path, without empty parts.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    const std::string& s = c.native();
    if (s.empty() || s == "/") continue;
    out.push_back(s);
  }
  return out;
}

// Is `p` strictly below `base` (component-wise); `below` gets the rest.
bool under(const fs::path& base, const fs::path& p, std::vector<std::string>* below = nullptr) {
  auto b = components(base), c = components(p);
  if (base.is_absolute() != p.is_absolute() || c.size() < b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i] != c[i]) return false;
  if (below) below->assign(c.begin() + static_cast<std::ptrdiff_t>(b.size()), c.end());
  return true;
}

}  // namespace

std::expected<std::vector<std::string>, Outcome> shape(std::string_view path) {
  if (platform::text::chars(path) > MAX_PATH_CHARS)
    return std::unexpected(refused(fmt::format("a path of at most {} characters", MAX_PATH_CHARS)));
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
    return std::unexpected(refused(fmt::format("{}: a path relative to the folder, with forward slashes", path)));
  if (!path.empty() && (path[0] == '~' || path[0] == '/' || (path.size() >= 2 && ascii_letter(path[0]) && path[1] == ':')))
    return std::unexpected(refused(fmt::format("{}: outside the folder (paths are relative to it)", path)));
  std::vector<std::string> kept;
  for (auto& part : platform::text::path_parts(path)) {
    if (part == "..") return std::unexpected(refused(fmt::format("{}: outside the folder ('..' is not allowed)", path)));
    if (is_git(part)) return std::unexpected(refused(fmt::format("{}: git's own files are not readable", path)));
    kept.push_back(std::move(part));
  }
  return kept;
}

std::expected<Resolved, Outcome> resolve(const fs::path& root, std::string_view path) {
  auto parts = shape(path);
  if (!parts) return std::unexpected(parts.error());
  std::string shown = joined(*parts);
  fs::path joined = root;
  for (const auto& p : *parts) joined /= p;
  std::error_code ec;
  fs::path real = fs::canonical(joined, ec);
  std::string named = shown.empty() ? "." : shown;
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory)
      return std::unexpected(failed(fmt::format("no such file or folder: {}", named)));
    return std::unexpected(failed(fmt::format("{}: {}", named, ec.message())));
  }
  std::vector<std::string> below;
  if (!under(root, real, &below)) return std::unexpected(leads_out(named));
  for (const auto& c : below)
    if (is_git(c)) return std::unexpected(refused(fmt::format("{}: git's own files are not readable", named)));
  return Resolved{std::move(real), std::move(shown), client_calls::joined(below)};
}

Outcome leads_out(std::string_view shown) {
  return refused(fmt::format("{}: outside the folder (a link leads out of it)", shown));
}

std::expected<platform::beneath::Fd, Outcome> open_resolved(const fs::path& root, const Resolved& where, int flags) {
  const std::string named = where.shown.empty() ? "." : where.shown;
  auto top = platform::beneath::open_folder(root);
  if (!top) return std::unexpected(failed(fmt::format("the folder is not available: {}", platform::files::errno_text(top.error()))));
  auto fd = platform::beneath::open(top->get(), where.below, flags);
  if (fd) return std::move(*fd);
  int e = fd.error();
  if (e == ELOOP || e == EXDEV) return std::unexpected(leads_out(named));
  if (e == ENOENT) return std::unexpected(failed(fmt::format("no such file or folder: {}", named)));
  return std::unexpected(failed(fmt::format("{}: {}", named, platform::files::errno_text(e))));
}

std::expected<fs::path, Outcome> root_of(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  if (ec) return std::unexpected(failed(fmt::format("the folder is not available: {}", ec.message())));
  if (!fs::is_directory(real, ec)) return std::unexpected(failed("the folder is not available: not a folder"));
  return real;
}

fs::path real_of(const fs::path& root, std::string_view path) {
  fs::path p;
  if (path == "~" || path.starts_with("~/")) {
    auto home = home::user_home("HOME");
    p = (home && !home->empty()) ? fs::path(*home) : fs::path("/");
    auto rest = path.substr(1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (!rest.empty()) p /= fs::path(std::string(rest));
  } else {
    p = fs::path(std::string(path));
  }
  if (!p.is_absolute()) p = root / p;

  // Lexical normalization: "." dropped, ".." removes the component before.
  std::vector<std::string> parts;
  for (const auto& c : components(p)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  fs::path normal = p.is_absolute() ? fs::path("/") : fs::path();
  for (const auto& c : parts) normal /= c;

  // The deepest existing ancestor made canonical, the rest appended.
  std::vector<std::string> removed;
  for (;;) {
    fs::path prefix = normal.is_absolute() ? fs::path("/") : fs::path();
    for (std::size_t i = 0; i + removed.size() < parts.size(); ++i) prefix /= parts[i];
    if (auto c = platform::files::real_path(prefix)) {
      fs::path out = *c;
      for (auto it = removed.rbegin(); it != removed.rend(); ++it) out /= *it;
      return out;
    }
    if (removed.size() == parts.size()) return normal;
    removed.push_back(parts[parts.size() - 1 - removed.size()]);
  }
}

std::string relative(const fs::path& base, const fs::path& path) {
  std::vector<std::string> below;
  if (!under(base, path, &below)) return {};
  for (auto& c : below) c = platform::text::lossy(c);
  return joined(below);
}

std::string name_of(const fs::path& path) {
  auto parts = platform::text::path_parts(path.native());
  if (parts.empty() || parts.back() == "..") return {};
  return platform::text::lossy(parts.back());
}

namespace {

bool settings_file(std::string_view rel) {
  std::string s = platform::text::ascii_lower(rel);
  return s == ".pellora" || s == ".pellora/.gitignore" || s == ".pellora/settings.json" ||
         s == ".pellora/settings.local.json";
}

std::optional<std::string> path_arg(const platform::Value& args, const char* key) {
  std::string v = text(args, key);
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::expected<std::pair<fs::path, platform::Value>, Outcome> anywhere(const fs::path& root, std::string_view kind,
                                                                     const platform::Value& args) {
  const auto* row = tool_kind(kind);
  if (!row || !row->may_leave) return std::pair{root, args};

  struct Arg {
    const char* key;
    std::string given;
    fs::path real;
  };
  std::vector<Arg> found;
  for (const char* key : {"path", "dest"}) {
    auto v = path_arg(args, key);
    if (!v) continue;
    if (platform::text::chars(*v) > MAX_PATH_CHARS || v->find('\0') != std::string::npos)
      return std::unexpected(refused(fmt::format("a path of at most {} characters", MAX_PATH_CHARS)));
    found.push_back({key, *v, {}});
  }
  bool outside = false;
  for (auto& a : found) {
    a.real = real_of(root, a.given);
    if (a.real != root && !under(root, a.real)) outside = true;
  }
  platform::Value out = args;
  if (outside) {
    for (auto& a : found) out[a.key] = client_calls::relative("/", a.real);
    return std::pair{fs::path("/"), std::move(out)};
  }
  for (auto& a : found)
    if (!shape(a.given)) out[a.key] = client_calls::relative(root, a.real);
  return std::pair{root, std::move(out)};
}

bool is_protected(const fs::path& root, std::string_view path) {
  if (settings_file(joined(platform::text::path_parts(path)))) return true;
  return settings_file(client_calls::relative(root, real_of(root, path)));
}

std::optional<Outcome> protected_call(const fs::path& root, std::string_view kind, const platform::Value& args) {
  const auto* row = tool_kind(kind);
  if (!row || !row->changes_files) return std::nullopt;
  for (const char* key : {"path", "dest"}) {
    auto v = path_arg(args, key);
    if (v && is_protected(root, *v))
      return refused(fmt::format(
          "{}: the folder's Pellora settings are changed by the user, not by the agent (except in Fully free)", *v));
  }
  return std::nullopt;
}

Outcome io_failed(std::string_view shown, std::string_view system_text) {
  return failed(fmt::format("{}: {}", shown, system_text));
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace client_calls
