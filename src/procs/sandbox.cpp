#include "procs/sandbox.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "toolkit/outcome.hpp"
#include "toolkit/paths.hpp"
#include "gate/rules.hpp"
#include "platform/digest.hpp"
#include "platform/dirs.hpp"
#include "platform/files.hpp"
#include "platform/listing.hpp"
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

// Exists as an entry, links included (not followed).
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

bool real_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

bool real_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// What git reads from a git folder that runs programs or leads elsewhere:
// hooks, info (attributes), its configuration, the common-folder link and the
// per-worktree configuration.
struct GitName {
  const char* leaf;
  bool tree;
};
constexpr GitName GIT_NAMES[] = {
    {"hooks", true}, {"config", false}, {"info", true}, {"commondir", false}, {"config.worktree", false}};

// The folders below .git/modules: the submodules' git folders (those holding
// HEAD) and the folders on the way to them, parents first; bounded.
struct Modules {
  std::vector<fs::path> folders;  // every folder met, git folders included
  std::vector<fs::path> git_dirs;
};

Modules modules_of(const fs::path& modules) {
  constexpr std::size_t max_folders = 256, max_depth = 6;
  Modules out;
  if (!real_dir(modules)) return out;
  std::vector<std::pair<fs::path, std::size_t>> queue{{modules, 0}};
  for (std::size_t i = 0; i < queue.size() && out.folders.size() < max_folders; ++i) {
    auto [dir, depth] = queue[i];
    out.folders.push_back(dir);
    bool git_dir = depth > 0 && real_file(dir / "HEAD");
    if (git_dir) out.git_dirs.push_back(dir);
    if (depth + 1 > max_depth) continue;
    if (git_dir) {
      // Only the nested submodules' folder: the rest is git's own.
      if (real_dir(dir / "modules")) queue.emplace_back(dir / "modules", depth + 1);
      continue;
    }
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (real_dir(it->path())) children.push_back(it->path());
    std::sort(children.begin(), children.end());
    for (auto& c : children) queue.emplace_back(std::move(c), depth + 1);
  }
  return out;
}

// The folder's git folder first, then the submodules'.
std::vector<fs::path> git_dirs_of(const Confinement& c) {
  std::vector<fs::path> out;
  if (!real_dir(c.git_dir)) return out;
  out.push_back(c.git_dir);
  auto m = modules_of(c.git_modules);
  out.insert(out.end(), m.git_dirs.begin(), m.git_dirs.end());
  return out;
}

bool is_settings_file(const Confinement& c, const fs::path& p) {
  return std::any_of(c.settings_guard.begin(), c.settings_guard.end(), [&](const Guarded& g) { return g.path == p; });
}

// Opens (making where absent, mode 0700) a folder of ours without following a
// link in the last three components: the folders the program makes in the
// cache. The descriptor, or why not.
std::expected<int, std::string> open_private_dir(const fs::path& dir) {
  std::vector<fs::path> made;
  fs::path base = dir;
  for (int i = 0; i < 3 && base.has_relative_path(); ++i) {
    made.insert(made.begin(), base.filename());
    base = base.parent_path();
  }
  std::error_code ec;
  fs::create_directories(base, ec);
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", text_of(base), platform::files::errno_text(errno)));
  for (const auto& name : made) {
    if (::mkdirat(fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
      int e = errno;
      ::close(fd);
      return std::unexpected(fmt::format("{}: {}", text_of(dir), platform::files::errno_text(e)));
    }
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    ::close(fd);
    if (next < 0) return std::unexpected(fmt::format("{}: {}", text_of(dir), platform::files::errno_text(e)));
    fd = next;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(fmt::format("{}: not this user's own folder", text_of(dir)));
  }
  ::fchmod(fd, 0700);
  return fd;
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
  c.git_dir = in.folder / ".git";
  c.settings_dir = in.folder / ".pellora";
  c.git_modules = templated(in.folder, ".git", "modules");
  for (const auto& n : GIT_NAMES) c.git_guard.push_back({templated(in.folder, ".git", n.leaf), n.tree});
  c.settings_guard = {{templated(in.folder, ".pellora", "settings.json"), false},
                      {templated(in.folder, ".pellora", "settings.local.json"), false}};
  if (in.home)
    for (auto h : HOME_HIDDEN) c.hidden.push_back(*in.home / h);
  c.kept_out = in.kept_out;
  c.approved = in.approved;
  c.agent = in.agent;
  c.session_sockets = in.session_sockets;
  c.docker_sockets = in.docker_sockets;
  c.private_temp = in.private_temp;
  c.temp = in.temp;
  c.home = in.home;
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
  auto items = [&](const std::vector<Guarded>& g) {
    std::string out;
    for (const auto& x : g) out += fmt::format(" ({} {})", x.tree ? "subpath" : "literal", q(x.path));
    return out;
  };
  auto guards = [&](const std::vector<Guarded>& g) { return "(deny file-write*" + items(g) + ")\n"; };
  // A submodule's git folder is guarded like the folder's own.
  auto m = q(c.git_modules);
  s += "(deny file-write*" + items(c.git_guard);
  s += fmt::format(" (require-all (subpath {}) (regex #\"/(config|config\\.worktree|commondir)$\"))", m);
  s += fmt::format(" (require-all (subpath {}) (regex #\"/(hooks|info)(/|$)\")", m);
  s += R"P( (require-not (regex #"/objects/"))))P";
  s += ")\n";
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

  // The folder's own /tmp, bound from a descriptor opened without following
  // links: its path lies in the cache, which runs may write.
  const fs::path host_tmp = "/tmp";
  std::optional<fs::path> real_temp;
  if (c.temp) {
    std::error_code ec;
    if (auto t = fs::canonical(*c.temp, ec); !ec) real_temp = t;
  }
  auto below = [](const fs::path& parent, const fs::path& p) {
    return p == parent || !client_calls::relative(parent, p).empty();
  };
  std::vector<fs::path> shown_below_tmp;  // what stays reachable under the private /tmp
  if (c.private_temp) {
    // A cache this user cannot write still keeps the host's /tmp out: the
    // run then gets an empty one of its own.
    if (auto fd = open_private_dir(*c.private_temp)) {
      out.fds.push_back(std::make_shared<OwnedFd>(*fd));
      a.insert(a.end(), {"--bind-fd", std::to_string(*fd), host_tmp.string()});
    } else {
      a.insert(a.end(), {"--perms", "0700", "--tmpfs", host_tmp.string()});
    }
    std::error_code ec;
    if (c.home)
      if (auto h = fs::canonical(*c.home, ec); !ec && below(host_tmp, h) && h != host_tmp) {
        a.insert(a.end(), {"--ro-bind", h.string(), h.string()});
        shown_below_tmp.push_back(h);
      }
    // A run the user approved keeps the session's sockets, wherever they are.
    if (c.approved) {
      std::vector<fs::path> sockets = c.session_sockets;
      if (c.agent) sockets.push_back(*c.agent);
      for (const auto& p : sockets)
        if (auto real = fs::canonical(p, ec); !ec && below(host_tmp, real) && real != host_tmp)
          a.insert(a.end(), {"--bind", real.string(), real.string()});
    }
  }

  // Writable roots, parents before children so no bind hides another.
  std::vector<fs::path> roots;
  std::set<fs::path> seen;
  for (const auto& w : c.writable) {
    std::error_code ec;
    auto real = fs::canonical(w, ec);
    if (ec || !seen.insert(real).second) continue;
    // With a private /tmp neither the host's /tmp nor its temporary folder is
    // writable (the folder itself always is).
    if (c.private_temp && real != c.folder && (real == host_tmp || (real_temp && real == *real_temp))) continue;
    roots.push_back(real);
    if (c.private_temp && below(host_tmp, real)) shown_below_tmp.push_back(real);
  }
  std::stable_sort(roots.begin(), roots.end(), [](const fs::path& x, const fs::path& y) {
    return std::distance(x.begin(), x.end()) < std::distance(y.begin(), y.end());
  });
  for (const auto& r : roots) a.insert(a.end(), {"--bind", r.string(), r.string()});

  // The git folders and the settings folder are bound onto themselves: a
  // mount point cannot be renamed or removed, so the read-only binds below
  // them stay where git and the program look.
  auto git_dirs = git_dirs_of(c);
  if (!git_dirs.empty()) {
    auto m = modules_of(c.git_modules);
    std::vector<fs::path> pins{c.git_dir};
    pins.insert(pins.end(), m.folders.begin(), m.folders.end());
    for (const auto& p : pins) a.insert(a.end(), {"--bind", p.string(), p.string()});
    for (const auto& g : git_dirs)
      for (const auto& n : GIT_NAMES)
        if (auto p = g / n.leaf; present(p)) a.insert(a.end(), {"--ro-bind", p.string(), p.string()});
  } else if (real_file(c.git_dir)) {
    // A linked worktree's or submodule's pointer to its git folder.
    a.insert(a.end(), {"--ro-bind", c.git_dir.string(), c.git_dir.string()});
  }
  if (real_dir(c.settings_dir)) {
    // Read-only as a whole, so no settings file can appear in it; what else it
    // holds stays writable.
    a.insert(a.end(), {"--ro-bind", c.settings_dir.string(), c.settings_dir.string()});
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(c.settings_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (!is_settings_file(c, it->path()) && (real_dir(it->path()) || real_file(it->path())))
        children.push_back(it->path());
    std::sort(children.begin(), children.end());
    for (const auto& p : children) a.insert(a.end(), {"--bind", p.string(), p.string()});
  } else {
    for (const auto& g : c.settings_guard)
      if (present(g.path)) a.insert(a.end(), {"--ro-bind", g.path.string(), g.path.string()});
  }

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
    // Under a private /tmp the host's entries there are out of reach already;
    // covering them would only make empty places in the private folder.
    if (c.private_temp && below(host_tmp, real) &&
        std::none_of(shown_below_tmp.begin(), shown_below_tmp.end(), [&](const fs::path& s) { return below(s, real); }))
      continue;
    bool inside_hidden = std::any_of(hidden_dirs.begin(), hidden_dirs.end(), [&](const fs::path& d) {
      return !client_calls::relative(d, real).empty();
    });
    if (inside_hidden) continue;
    if (fs::is_directory(real, ec)) {
      // Never over the folder itself (a folder kept in the runtime folder):
      // the sockets named one by one still go.
      if (!client_calls::relative(real, c.folder).empty() || real == c.folder) continue;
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

void prepare(const Confinement& c) {
  std::error_code ec;
  for (const auto& g : git_dirs_of(c))
    for (const auto& n : GIT_NAMES)
      if (n.tree && !entry_exists(g / n.leaf)) fs::create_directory(g / n.leaf, ec);
  if (!entry_exists(c.settings_dir)) fs::create_directory(c.settings_dir, ec);
}

Watched uncovered(const Confinement& c) {
  Watched w;
  // A folder without a repository: one made in the run could carry settings
  // that run programs outside the sandbox (git's own, or the user's later).
  if (!entry_exists(c.git_dir)) w.absent.push_back(c.git_dir);
  auto note_link = [&](const fs::path& p) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return false;
    auto target = fs::read_symlink(p, ec);
    if (!ec) w.links.emplace_back(p, target);
    return true;
  };
  if (!note_link(c.git_dir))
    for (const auto& g : git_dirs_of(c))
      for (const auto& n : GIT_NAMES)
        if (!note_link(g / n.leaf) && !entry_exists(g / n.leaf)) w.absent.push_back(g / n.leaf);
  if (!note_link(c.settings_dir) && !real_dir(c.settings_dir))
    for (const auto& g : c.settings_guard)
      if (!entry_exists(g.path)) w.absent.push_back(g.path);
  return w;
}

std::vector<fs::path> put_back(const Watched& w) {
  std::vector<fs::path> out;
  for (const auto& p : w.absent) {
    if (!entry_exists(p)) continue;
    std::error_code ec;
    fs::remove_all(p, ec);  // a link itself, never its target
    out.push_back(p);
  }
  for (const auto& [p, target] : w.links) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(p, ec)) && fs::read_symlink(p, ec) == target && !ec) continue;
    fs::remove_all(p, ec);
    fs::create_symlink(target, p, ec);
    out.push_back(p);
  }
  return out;
}

namespace {

using platform::listing::Listing;
using platform::listing::Watch;

// Docker's sockets wherever a tool keeps them in a dot-folder of the home
// (~/.colima/default/docker.sock, ~/.rd/docker.sock, ...): any socket whose
// name ends in docker.sock, a bounded walk.
std::vector<fs::path> walk_home(const fs::path& home, Watch& watch) {
  constexpr std::size_t max_entries = 4000, max_depth = 4;
  std::vector<fs::path> out;
  // Breadth first, the caches left out: the shallow places are the usual ones.
  std::vector<std::pair<fs::path, std::size_t>> queue;
  watch.add(home, true);
  if (Listing top(home, true); top.opened()) {
    watch.listed(top.fd());
    while (auto entry = top.next()) {
      if (entry->type == DT_UNKNOWN) {  // vanished or unreadable
        watch.give_up();
        continue;
      }
      auto name = platform::text::lossy(entry->name);
      bool cache = std::any_of(std::begin(HOME_CACHES), std::end(HOME_CACHES), [&](std::string_view c) {
        return c.substr(0, c.find('/')) == name;
      });
      if (name.starts_with(".") && !cache && entry->type == DT_DIR) queue.emplace_back(home / entry->name, 1);
    }
  } else {
    watch.give_up();
  }
  std::sort(queue.begin(), queue.end());
  std::size_t counted = 0;
  for (std::size_t i = 0; i < queue.size() && counted < max_entries; ++i) {
    auto [dir, depth] = queue[i];
    watch.add(dir, false);
    Listing listing(dir, false);
    if (!listing.opened()) {
      watch.give_up();
      continue;
    }
    watch.listed(listing.fd());
    while (auto entry = listing.next()) {
      if (++counted > max_entries) break;
      if (entry->type == DT_UNKNOWN) {
        watch.give_up();
      } else if (entry->type == DT_DIR) {
        if (depth < max_depth) queue.emplace_back(dir / entry->name, depth + 1);
      } else if (entry->type == DT_SOCK && entry->name.ends_with("docker.sock")) {
        out.push_back(dir / entry->name);
      }
    }
  }
  return out;
}

// The last walk of the home, kept while its watch sees no change: every
// sandboxed run asks for it, and it lists thousands of entries.
class KeptHomeWalk {
 public:
  std::vector<fs::path> sockets(const fs::path& home) {
    std::lock_guard g(m_);
    if (watch_ && home_ == home && watch_->unchanged()) return found_;
    auto watch = std::make_unique<Watch>();
    auto found = walk_home(home, *watch);
    if (watch->usable()) {
      home_ = home;
      watch_ = std::move(watch);
      found_ = found;
    } else {
      watch_.reset();
    }
    return found;
  }

 private:
  std::mutex m_;
  fs::path home_;                  // guarded by m_
  std::unique_ptr<Watch> watch_;   // guarded by m_; none when nothing is kept
  std::vector<fs::path> found_;    // guarded by m_
};

void home_docker_sockets(const fs::path& home, std::vector<fs::path>& out) {
  static KeptHomeWalk kept;
  auto found = kept.sockets(home);
  out.insert(out.end(), found.begin(), found.end());
}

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

std::optional<fs::path> private_temp_of(const fs::path& folder, const EnvLookup& env) {
  auto cache = platform::dirs::cache_dir(env);
  if (!cache) return std::nullopt;
  // One per folder, so a background server and later runs share it.
  return *cache / "tmp" / platform::sha256_hex(folder.native()).substr(0, 32);
}

SandboxInputs gather(const fs::path& folder, bool approved, const std::vector<std::string>& open,
                     const EnvLookup& env) {
  SandboxInputs in;
  in.folder = folder;
  in.private_temp = private_temp_of(folder, env);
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
    // All of it: the bus, the keyring, systemd's private socket, podman,
    // pulse, at-spi, Wayland; the known sockets also one by one.
    add(in.session_sockets, r);
    for (const char* leaf : {"bus", "keyring", "gnupg", "gcr", "ssh-agent.socket", "openssh_agent"})
      add(in.session_sockets, r / leaf);
    add(in.docker_sockets, r / "docker.sock");
  }
  // Terminal multiplexers (a new window runs outside the sandbox) and the X
  // display (screen capture, synthetic key presses).
  const std::string uid = std::to_string(::getuid());
  auto tmux_tmp = env("TMUX_TMPDIR");
  add(in.session_sockets, fs::path(tmux_tmp && !tmux_tmp->empty() ? *tmux_tmp : "/tmp") / ("tmux-" + uid));
  if (auto tmux = env("TMUX"); tmux && tmux->starts_with("/"))
    add(in.session_sockets, fs::path(tmux->substr(0, tmux->find(','))).parent_path());
  for (const char* p : {"/tmp/.X11-unix", "/run/screen"}) add(in.session_sockets, p);

  for (const char* p : {"/var/run/docker.sock", "/run/docker.sock"}) add(in.docker_sockets, p);
  if (in.home) home_docker_sockets(*in.home, in.docker_sockets);
  if (auto host = env("DOCKER_HOST"); host && host->starts_with("unix://")) add(in.docker_sockets, host->substr(7));
  return in;
}

}  // namespace commands
