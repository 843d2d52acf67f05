#include "procs/sandbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "toolkit/outcome.hpp"
#include "toolkit/paths.hpp"
#include "gate/rules.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;

namespace commands {

namespace {

std::string text_of(const fs::path& p) { return platform::text::lossy(p.native()); }

std::optional<fs::path> canonical_of(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::nullopt;
  return platform::files::real_path(*v);
}

fs::path templated(const fs::path& folder, const char* sub, const char* leaf) {
  return fs::path(fmt::format("{}/{}/{}", folder.native(), sub, leaf));
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

Confinement confine(const SandboxInputs& in) {
  Confinement c;
  c.folder = in.folder;
  c.writable = {in.folder, "/private/tmp", "/private/var/folders"};
  if (in.temp) c.writable.push_back(*in.temp);
  if (in.home)
    for (auto cache : HOME_CACHES) c.writable.push_back(*in.home / cache);
  c.git_guard = {{templated(in.folder, ".git", "hooks"), true},
                 {templated(in.folder, ".git", "config"), false},
                 {templated(in.folder, ".git", "info"), true}};
  c.settings_guard = {{templated(in.folder, ".pellora", "settings.json"), false},
                      {templated(in.folder, ".pellora", "settings.local.json"), false}};
  if (in.home)
    for (auto h : HOME_HIDDEN) c.hidden.push_back(*in.home / h);
  c.kept_out = in.kept_out;
  c.approved = in.approved;
  c.agent = in.agent;
  c.session_sockets = in.session_sockets;
  c.docker_sockets = in.docker_sockets;
  return c;
}

std::string sbpl_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '\\') out += "\\\\";
    else if (ch == '"') out += "\\\"";
    else out += ch;
  }
  out += '"';
  return out;
}

std::string profile(const Confinement& c) {
  auto q = [](const fs::path& p) { return sbpl_string(text_of(p)); };
  std::string s = "(version 1)\n(allow default)\n(deny file-write*)\n(allow file-write*\n";
  for (const auto& w : c.writable) s += fmt::format("  (subpath {})\n", q(w));
  s += R"P(  (literal "/dev/null") (literal "/dev/zero") (literal "/dev/tty") (literal "/dev/dtracehelper"))P" "\n";
  s += R"P(  (regex #"^/dev/fd/") (regex #"^/dev/ttys[0-9]+$")))P" "\n";
  auto guards = [&](const std::vector<Guarded>& g) {
    std::string line = "(deny file-write*";
    for (const auto& x : g) line += fmt::format(" ({} {})", x.tree ? "subpath" : "literal", q(x.path));
    return line + ")\n";
  };
  s += guards(c.git_guard);
  s += guards(c.settings_guard);
  if (!c.hidden.empty()) {
    s += "(deny file-read* file-write*";
    for (const auto& h : c.hidden) s += fmt::format(" (subpath {})", q(h));
    s += ")\n";
  }
  if (!c.kept_out.empty()) {
    s += "(deny file-read-data file-write*";
    for (const auto& k : c.kept_out) s += fmt::format(" (subpath {})", q(k));
    s += ")\n";
  }
  s += R"P((deny network-outbound (remote unix-socket (path-regex #"docker\.sock$"))))P" "\n";
  s += R"P((deny file-write* (regex #"docker\.sock$")))P" "\n";
  if (!c.approved) {
    s += R"P((deny mach-lookup (global-name "com.apple.SecurityServer") (global-name "com.apple.securityd.xpc")))P" "\n";
    s += R"P((deny network-outbound (remote unix-socket (path-regex #"^/private/tmp/com\.apple\.launchd\.[^/]+/Listeners$")))P";
    if (c.agent) s += fmt::format(" (remote unix-socket (path-literal {}))", q(*c.agent));
    s += ")\n";
  }
  return s;
}

std::string profile(const fs::path& folder, const std::optional<fs::path>& home, const std::optional<fs::path>& temp,
                    const std::vector<fs::path>& kept_out, bool approved, const std::optional<fs::path>& agent) {
  SandboxInputs in;
  in.folder = folder;
  in.home = home;
  in.temp = temp;
  in.kept_out = kept_out;
  in.approved = approved;
  in.agent = agent;
  return profile(confine(in));
}

std::expected<BwrapArgs, std::string> bwrap_args(const Confinement& c) {
  BwrapArgs out;
  auto& a = out.args;
  a = {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"};

  // Writable roots, parents before children so no bind hides another.
  std::vector<fs::path> roots;
  std::set<fs::path> seen;
  for (const auto& w : c.writable) {
    std::error_code ec;
    auto real = fs::canonical(w, ec);
    if (ec || !seen.insert(real).second) continue;
    roots.push_back(real);
  }
  std::stable_sort(roots.begin(), roots.end(), [](const fs::path& x, const fs::path& y) {
    return std::distance(x.begin(), x.end()) < std::distance(y.begin(), y.end());
  });
  for (const auto& r : roots) a.insert(a.end(), {"--bind", r.string(), r.string()});

  for (const auto* guard : {&c.git_guard, &c.settings_guard})
    for (const auto& g : *guard)
      if (present(g.path)) a.insert(a.end(), {"--ro-bind", g.path.string(), g.path.string()});

  std::vector<fs::path> blocked = c.hidden;
  blocked.insert(blocked.end(), c.kept_out.begin(), c.kept_out.end());
  blocked.insert(blocked.end(), c.docker_sockets.begin(), c.docker_sockets.end());
  if (!c.approved) {
    if (c.agent) blocked.push_back(*c.agent);
    blocked.insert(blocked.end(), c.session_sockets.begin(), c.session_sockets.end());
  }
  std::vector<fs::path> hidden_dirs;
  std::set<fs::path> done;
  for (const auto& b : blocked) {
    std::error_code ec;
    auto real = fs::canonical(b, ec);
    if (ec || !done.insert(real).second) continue;
    bool inside_hidden = std::any_of(hidden_dirs.begin(), hidden_dirs.end(), [&](const fs::path& d) {
      return !client_calls::relative(d, real).empty();
    });
    if (inside_hidden) continue;
    if (fs::is_directory(real, ec)) {
      hidden_dirs.push_back(real);
      a.insert(a.end(), {"--perms", "0000", "--tmpfs", real.string()});
      continue;
    }
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("/dev/null: {}", platform::files::errno_text(errno)));
    out.fds.push_back(std::make_shared<OwnedFd>(fd));
    a.insert(a.end(), {"--perms", "0000", "--ro-bind-data", std::to_string(fd), real.string()});
  }
  a.insert(a.end(), {"--unshare-pid", "--die-with-parent", "--new-session", "--cap-drop", "ALL"});
  return out;
}

namespace {

// Unix socket paths of a D-Bus address list ("unix:path=/run/user/1000/bus;...").
std::vector<fs::path> bus_paths(std::string_view address) {
  std::vector<fs::path> out;
  for (auto entry : platform::text::split(address, ';')) {
    if (!entry.starts_with("unix:")) continue;
    entry.remove_prefix(5);
    for (auto kv : platform::text::split(entry, ','))
      if (kv.starts_with("path=")) out.emplace_back(platform::text::percent_decode(kv.substr(5)));  // values are %-escaped
  }
  return out;
}

}  // namespace

SandboxInputs gather(const fs::path& folder, bool approved, const std::vector<std::string>& open,
                     const EnvLookup& env) {
  SandboxInputs in;
  in.folder = folder;
  in.home = canonical_of(env("HOME"));
  auto tmpdir = env("TMPDIR");
  in.temp = canonical_of(tmpdir && !tmpdir->empty() ? tmpdir : std::optional<std::string>("/tmp"));
  in.approved = approved;
  if (!approved) in.kept_out = kept_out(folder, in.home, open);
  in.agent = canonical_of(env("SSH_AUTH_SOCK"));

  auto add = [](std::vector<fs::path>& list, const fs::path& p) {
    if (auto real = platform::files::real_path(p)) list.push_back(std::move(*real));
  };
  if (auto bus = env("DBUS_SESSION_BUS_ADDRESS"))
    for (const auto& p : bus_paths(*bus)) add(in.session_sockets, p);
  if (auto control = env("GNOME_KEYRING_CONTROL"); control && !control->empty()) add(in.session_sockets, *control);
  auto runtime = env("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty()) {
    fs::path r(*runtime);
    for (const char* leaf : {"bus", "keyring", "gnupg", "gcr", "ssh-agent.socket", "openssh_agent"})
      add(in.session_sockets, r / leaf);
    add(in.docker_sockets, r / "docker.sock");
  }
  for (const char* p : {"/var/run/docker.sock", "/run/docker.sock"}) add(in.docker_sockets, p);
  if (in.home)
    for (const char* leaf : {".docker/run/docker.sock", ".docker/desktop/docker.sock"})
      add(in.docker_sockets, *in.home / leaf);
  if (auto host = env("DOCKER_HOST"); host && host->starts_with("unix://")) add(in.docker_sockets, host->substr(7));
  return in;
}

}  // namespace commands
