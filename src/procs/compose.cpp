/*
 * Turns a request about Docker into a run of the docker program and gives its output back as a
 * JSON object. run_with_places screens the launcher, finds docker, then builds the command: plain
 * fixes program and environment for info and version, base adds the compose file and project name
 * for the rest. An `up` goes further: the configuration is resolved, checked, saved to a private
 * file and started from there, and its ports are then listed as previews. The saved file has to
 * exist until that `up` has ended. A command that ran but exited nonzero is normally still a
 * result carrying its code; refusals and failures to run come back as the error side.
 */
#include "procs/compose.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/dirs.hpp"
#include "platform/files.hpp"
#include "platform/home.hpp"
#include "platform/text.hpp"
#include "procs/compose_check.hpp"

namespace fs = std::filesystem;
using client_calls::failed;
using client_calls::refused;
using platform::Value;

namespace docker {

namespace {

// The asserts below tie this text to the wording that words::here gives for the same phrases, so a
// change on either side stops the build instead of letting the two drift apart.
inline constexpr std::string_view NO_DOCKER =
    "Docker isn't installed on this computer (install Docker Engine and its Compose plugin)";
static_assert(NO_DOCKER.find(platform::words::here("this Mac")) != std::string_view::npos);
static_assert(NO_DOCKER.find(platform::words::here("install Docker Desktop or OrbStack")) != std::string_view::npos);

// docker is there, but not its compose command: every compose call fails with
// the docker program's own "unknown shorthand flag: 'f' in -f".
inline constexpr std::string_view NO_COMPOSE =
    "Docker Compose isn't installed on this computer: docker is there, its Compose plugin isn't (install the Docker "
    "Compose plugin, then run it again)";
static_assert(NO_COMPOSE.find(platform::words::here("this Mac")) != std::string_view::npos);

// The order decides when a folder holds several: with both compose.yml and docker-compose.yml,
// compose.yml is used. The choice is handed over with -f, so Compose doesn't merge an override
// file by itself.
constexpr std::array<std::string_view, 4> COMPOSE_FILES{"compose.yaml", "compose.yml", "docker-compose.yaml",
                                                        "docker-compose.yml"};

// The designed places first, then where Linux installs docker.
constexpr std::array<std::string_view, 7> PLACES{"/usr/local/bin",
                                                 "/opt/homebrew/bin",
                                                 "/Applications/Docker.app/Contents/Resources/bin",
                                                 "~/.orbstack/bin",
                                                 "/Applications/OrbStack.app/Contents/MacOS/xbin",
                                                 "/usr/bin",
                                                 "~/.docker/bin"};

// Follows symbolic links, so a link to a regular file counts. A missing or unreadable path gives
// false, because the error_code form doesn't throw.
bool regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The last characters of a text.
std::string last_chars(std::string_view text, std::size_t n) {
  // Counts characters, not bytes, so the cut can't fall inside a multi-byte character. With 2000
  // characters and n = 1500, the first 500 are measured and the copy starts at the byte where they
  // end.
  std::size_t total = platform::text::chars(text);
  if (total <= n) return std::string(text);
  return std::string(text.substr(platform::text::first_chars(text, total - n).size()));
}

void append(commands::Command& c, std::initializer_list<std::string_view> args) {
  for (auto a : args) c.args.emplace_back(a);
}

}  // namespace

std::vector<fs::path> docker_dirs(const Home& home) {
  std::vector<fs::path> out;
  for (auto place : PLACES) {
    if (place.starts_with("~/")) {
      // Without a home these places are left out, rather than searched relative to the current
      // folder.
      if (!home) continue;
      // Both characters of "~/" are dropped: with the slash kept, the rest would be an absolute
      // path and `/` would discard the home.
      out.push_back(fs::path(*home) / std::string(place.substr(2)));
    } else {
      out.emplace_back(place);
    }
  }
  return out;
}

std::optional<fs::path> find_docker(const std::vector<fs::path>& places) {
  for (const auto& p : places)
    if (regular(p / "docker")) return p / "docker";
  return std::nullopt;
}

std::optional<fs::path> compose_file(const fs::path& cwd) {
  for (auto name : COMPOSE_FILES)
    if (regular(cwd / std::string(name))) return cwd / std::string(name);
  return std::nullopt;
}

std::string project_name(const fs::path& cwd) {
  std::string last = platform::text::lossy(cwd.filename().string());
  // A path that ends in a slash has an empty filename, so "/srv/shop/" takes "shop" from its
  // parent path. For "/" both are empty and the name ends up as "app".
  if (last.empty()) last = platform::text::lossy(cwd.parent_path().filename().string());
  auto ascii_alnum = [](char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  // One character of the name for each character of the folder's name.
  std::string mapped;
  std::size_t pos = 0;
  while (pos < last.size()) {
    // An undecodable sequence becomes U+FFFD and so a dash like other characters outside the set:
    // "My Café_2" maps to "my-caf-_2".
    char32_t c = platform::text::next_scalar(last, pos).value_or(U'\uFFFD');
    if (ascii_alnum(c)) mapped += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    else mapped += c == '_' ? '_' : '-';
  }
  // Compose wants a project name to start with a lowercase letter or a digit, so leading dashes
  // and underscores go: "__Data" gives "data". The mapped text is ASCII by now, so the cut at 60
  // can't split a character. A name with nothing left, such as "---", becomes "app".
  std::size_t start = 0;
  while (start < mapped.size() && !ascii_alnum(static_cast<unsigned char>(mapped[start]))) ++start;
  std::string name = mapped.substr(start, 60);
  return name.empty() ? "app" : name;
}

std::string docker_path(const fs::path& docker, const Home& home) {
  // The folder of the docker that was found comes first, so helper programs beside it win over
  // those of another installation. The other places follow without repeats, then the system
  // folders.
  std::vector<std::string> list{docker.parent_path().string()};
  for (const auto& p : docker_dirs(home))
    if (std::find(list.begin(), list.end(), p.string()) == list.end()) list.push_back(p.string());
  std::string out;
  for (const auto& p : list) {
    if (!out.empty()) out += ':';
    out += p;
  }
  return out + ":/usr/bin:/bin:/usr/sbin:/sbin";
}

commands::Command plain(const fs::path& docker, const fs::path& cwd, const Home& home) {
  commands::Command c;
  c.program = docker.string();
  c.cwd = cwd;
  // Variables of the calling process reach docker through the list below alone. Those that pick
  // the daemon, context and configuration folder are passed on when set; a compose file that
  // counts on some other variable of this process won't see it.
  c.clean_env = true;
  c.set("PATH", docker_path(docker, home));
  c.set("NO_COLOR", "1");
  c.set("COMPOSE_ANSI", "never");
  c.set("TERM", "dumb");
  for (const char* name : {"HOME", "USER", "TMPDIR", "DOCKER_HOST", "DOCKER_CONTEXT", "DOCKER_CONFIG"})
    if (const char* v = std::getenv(name)) c.set(name, v);
  return c;
}

commands::Command base(const fs::path& docker, const fs::path& cwd, const fs::path& file, const Home& home) {
  auto c = plain(docker, cwd, home);
  // The project directory is given outright because `up` uses a file in a temporary folder, and
  // Compose would otherwise resolve relative paths from there. The name comes from cwd, not from
  // the file, so ps, logs and down address the same project that `up` started.
  c.args = {"compose", "-f", file.string(), "-p", project_name(cwd), "--project-directory", cwd.string()};
  return c;
}

Value preview_of(std::string_view text) {
  std::vector<platform::Sorted> containers;
  // Handles both shapes of listing: one JSON array, or one object per line. Parsing is told not to
  // throw, so several objects in a row give a discarded value, which is neither array nor object,
  // and the text is then read line by line. Lines that aren't JSON are dropped, and empty text
  // ends as an empty array.
  auto whole = platform::Sorted::parse(platform::text::trim(text), nullptr, false);
  if (whole.is_array()) {
    for (auto& e : whole) containers.push_back(e);
  } else if (whole.is_object()) {
    containers.push_back(whole);
  } else {
    for (auto line : platform::text::split(text, '\n')) {
      auto one = platform::Sorted::parse(platform::text::trim(line), nullptr, false);
      if (!one.is_discarded()) containers.push_back(std::move(one));
    }
  }

  struct Entry {
    int rank;
    std::string service;
    std::uint64_t port;
  };
  std::vector<Entry> used;
  std::vector<std::uint64_t> ports;
  for (const auto& c : containers) {
    if (!c.is_object()) continue;
    auto s = c.find("Service");
    std::string service = s != c.end() && s->is_string() ? s->get<std::string>() : "";
    auto pubs = c.find("Publishers");
    if (pubs == c.end() || !pubs->is_array()) continue;
    for (const auto& p : *pubs) {
      if (!p.is_object()) continue;
      auto pp = p.find("PublishedPort");
      std::uint64_t port = 0;
      // The sign is checked before the unsigned read, since -1 would otherwise turn into a huge
      // port. Anything that isn't a non-negative integer leaves 0, which is skipped below as not
      // published.
      if (pp != p.end() && (pp->is_number_unsigned() || (pp->is_number_integer() && pp->get<std::int64_t>() >= 0)))
        port = pp->get<std::uint64_t>();
      auto proto = p.find("Protocol");
      bool tcp = proto == p.end() || !proto->is_string() || proto->get<std::string>() == "tcp";
      auto url = p.find("URL");
      std::string address = url != p.end() && url->is_string() ? url->get<std::string>() : "";
      if (!(address.empty() || address == "::" || address == "0.0.0.0" || address == "127.0.0.1" ||
            address == "localhost"))
        continue;
      if (port == 0 || !tcp) continue;
      if (std::find(ports.begin(), ports.end(), port) != ports.end()) continue;
      ports.push_back(port);
      // Services that look like a user interface come first. With db on 5432, webhook on 9000 and
      // web on 8080, the ranks are 2, 1 and 0, so the order is web, webhook, db. Equal ranks go by
      // service name, then by port.
      int rank = 2;
      if (service == "web" || service == "app" || service == "ui" || service == "client" || service == "frontend")
        rank = 0;
      else if (service.find("front") != std::string::npos || service.find("web") != std::string::npos)
        rank = 1;
      used.push_back({rank, service, port});
    }
  }
  std::stable_sort(used.begin(), used.end(), [](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.service != b.service) return a.service < b.service;
    return a.port < b.port;
  });
  Value out = Value::array();
  for (const auto& e : used) {
    Value entry = Value::object();
    entry["service"] = e.service;
    entry["url"] = fmt::format("http://localhost:{}", e.port);
    out.push_back(std::move(entry));
  }
  return out;
}

Value published(const fs::path& docker, const fs::path& cwd, const fs::path& file, const Home& home) {
  auto c = base(docker, cwd, file, home);
  append(c, {"ps", "--format", "json"});
  // The listing is read whole: a cut one would lose entries.
  auto ran = commands::stream(c, 30, nullptr, commands::WHOLE_BYTES);
  // A listing that can't be had costs only the previews: the `up` before it has succeeded and its
  // result still stands.
  if (!ran) return Value::array();
  return preview_of(ran->stdout_text);
}

Value finish(const commands::Streamed& ran, const std::optional<Value>& preview) {
  Value v = Value::object();
  v["approval"] = "policy";
  v["docker"] = true;
  v["duration_s"] = ran.duration_s;
  // Null marks a process that didn't end by exiting, so a reader can tell it from exit code 0.
  v["exit_code"] = ran.exited ? Value(ran.code) : Value(nullptr);
  if (preview) v["preview"] = *preview;
  v["sandboxed"] = false;
  v["stderr"] = ran.stderr_text;
  v["stdout"] = ran.stdout_text;
  v["timed_out"] = ran.timed_out;
  v["truncated"] = ran.truncated;
  return v;
}

namespace {

Home home_now() {
  auto h = home::user_home("HOME");
  // An empty HOME counts as none; otherwise the "~/" places would turn into relative paths.
  if (h && h->empty()) return std::nullopt;
  return h;
}

// Declared ahead because checked_config calls it and its body comes further down.
std::optional<client_calls::Outcome> config_reasons(const fs::path& root, const std::string& text);

// Whether docker lacks its compose command: asked of docker when a compose
// call failed the way docker fails a command it doesn't have.
bool compose_missing(const commands::Streamed& ran, const fs::path& docker, const fs::path& cwd, const Home& home) {
  // The checks go from cheap to costly: a run that succeeded or didn't exit is ruled out first,
  // then the error text is matched. That text alone isn't proof, so docker is asked for the
  // compose version. If that question can't start or doesn't exit, the answer is false and the
  // first error is reported as it was.
  if (!ran.exited || ran.code == 0) return false;
  const auto& err = ran.stderr_text;
  if (err.find("unknown shorthand flag: 'f' in -f") == std::string::npos &&
      err.find("'compose' is not a docker command") == std::string::npos)
    return false;
  auto c = plain(docker, cwd, home);
  c.args = {"compose", "version"};
  auto asked = commands::stream(c, 10, nullptr);
  return asked && asked->exited && asked->code != 0;
}

// Before `up`: the resolved configuration, read whole and checked; the
// checked text.
std::expected<std::string, client_calls::Outcome> checked_config(const fs::path& root, const fs::path& docker,
                                                                 const fs::path& cwd, const fs::path& file,
                                                                 const Home& home) {
  auto c = base(docker, cwd, file, home);
  append(c, {"config", "--format", "json"});
  auto ran = commands::stream(c, 60, nullptr, commands::WHOLE_BYTES);
  if (!ran) return std::unexpected(ran.error());
  // The exit code comes before the size: after a failed run the useful part is the end of stderr,
  // so its last 1500 characters go into the message.
  if (!ran->exited || ran->code != 0) {
    if (compose_missing(*ran, docker, cwd, home)) return std::unexpected(failed(NO_COMPOSE));
    return std::unexpected(
        failed(fmt::format("docker compose couldn't read the compose file:\n{}", last_chars(ran->stderr_text, 1500))));
  }
  // A cut configuration can't be judged, as the missing part might hold what the check refuses.
  if (ran->truncated) return std::unexpected(refused("the compose file is too large to check"));
  auto reasons = config_reasons(root, ran->stdout_text);
  if (reasons) return std::unexpected(*reasons);
  // The move is written out because a member of a local isn't moved implicitly on return, and this
  // text can be large.
  return std::move(ran->stdout_text);
}

// The checked configuration in a file of its own, in a folder only this user
// can enter, outside the chat's folder (which runs may write while `up` reads).
class SavedConfig {
 public:
  static std::expected<SavedConfig, client_calls::Outcome> save(std::string_view text) {
    std::error_code ec;
    auto base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "pellora-compose-XXXXXX").string();
    // mkdtemp writes the final name over the X's in tmpl, so the string is the folder's real path
    // from here on. It creates the folder with mode 0700.
    if (!::mkdtemp(tmpl.data()))
      return std::unexpected(failed(fmt::format("the checked compose configuration couldn't be kept: {}",
                                                platform::files::errno_text(errno))));
    // Takes charge of the folder before the file is opened, so each failure return below removes
    // it through the destructor.
    SavedConfig saved;
    saved.dir_ = tmpl;
    saved.file_ = saved.dir_ / "compose.json";
    // O_EXCL insists on creating the file, so one that is already there is an error and isn't
    // reused.
    int fd = ::open(saved.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && platform::files::write_all(fd, text).has_value() && ::fsync(fd) == 0;
    // Kept before close, which may overwrite errno and so change the reason in the message.
    int e = errno;
    if (fd >= 0) ::close(fd);
    if (!written)
      return std::unexpected(failed(
          fmt::format("the checked compose configuration couldn't be kept: {}", platform::files::errno_text(e))));
    return saved;
  }
  // Empties the source's folder path, so that the destructor of the moved-from object doesn't
  // delete the folder the new owner still needs.
  SavedConfig(SavedConfig&& o) noexcept : dir_(std::exchange(o.dir_, {})), file_(std::move(o.file_)) {}
  SavedConfig(const SavedConfig&) = delete;
  ~SavedConfig() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& file() const { return file_; }

 private:
  SavedConfig() = default;
  fs::path dir_, file_;
};

}  // namespace

namespace {

std::optional<client_calls::Outcome> config_reasons(const fs::path& root, const std::string& text) {
  platform::Sorted config;
  // Output that isn't JSON is a failure of the tool, while reasons from check are a refusal.
  // Without reasons there is no value, which checked_config takes as leave to go on.
  try {
    config = platform::Sorted::parse(text);
  } catch (const platform::Sorted::exception& e) {
    return failed(fmt::format("docker compose config gave no JSON: {}", e.what()));
  }
  auto reasons = check(root, config);
  if (reasons.empty()) return std::nullopt;
  std::string joined;
  for (const auto& r : reasons) {
    if (!joined.empty()) joined += "; ";
    joined += r;
  }
  return refused(fmt::format(
      "the compose file was refused, nothing was started: {}. Keep every mount inside the folder and nothing "
      "privileged",
      joined));
}

std::string shown_folder(const fs::path& root, const fs::path& cwd) {
  auto rel = cwd.lexically_relative(root);
  // The empty test has to come before begin() is read. For root /srv/app, the folder /srv/app/web
  // shows as "web"; the root itself gives "." and a place outside starts with "..", and both get
  // the general words.
  if (rel.empty() || rel == "." || *rel.begin() == "..") return "the folder";
  return rel.string();
}

}  // namespace

commands::RunResult run(const fs::path& root, const fs::path& cwd, const Asked& asked, unsigned timeout_s,
                        const commands::Launcher& launcher, const commands::Sink& sink) {
  return run_with_places(docker_dirs(home_now()), root, cwd, asked, timeout_s, launcher, sink);
}

commands::RunResult run_with_places(const std::vector<fs::path>& places, const fs::path& root, const fs::path& cwd,
                                    const Asked& asked, unsigned timeout_s, const commands::Launcher& launcher,
                                    const commands::Sink& sink) {
  using commands::Launcher;
  // The launcher is judged before docker is looked for, so a run that isn't possible here gives
  // that reason and not a missing docker.
  if (auto* u = std::get_if<Launcher::Unavailable>(&launcher.form)) return std::unexpected(refused(u->message));
  if (std::holds_alternative<Launcher::Other>(launcher.form)) return std::unexpected(refused(NOT_HERE));
  const Home home = home_now();
  auto docker = find_docker(places);
  if (!docker) return std::unexpected(failed(NO_DOCKER));

  // These two need no compose file, so they're answered before one is looked for. Their time is
  // capped: a timeout of 300 becomes 60, one of 20 stays 20.
  if (std::holds_alternative<Info>(asked) || std::holds_alternative<Version>(asked)) {
    auto c = plain(*docker, cwd, home);
    c.args = {std::holds_alternative<Info>(asked) ? "info" : "version"};
    auto ran = commands::stream(c, std::min(timeout_s, 60u), sink);
    if (!ran) return std::unexpected(ran.error());
    return finish(*ran, std::nullopt);
  }

  auto file = compose_file(cwd);
  if (!file)
    return std::unexpected(failed(
        fmt::format("no compose file in {}: write a docker-compose.yml there first", shown_folder(root, cwd))));

  auto c = base(*docker, cwd, *file, home);
  // Declared outside the `up` branch so that the temporary file lasts until this function returns.
  // Inside the branch it would be deleted before docker reads it.
  std::optional<SavedConfig> saved;
  if (auto* ps = std::get_if<Ps>(&asked)) {
    append(c, {"ps"});
    if (ps->all) append(c, {"--all"});
  } else if (auto* logs = std::get_if<Logs>(&asked)) {
    append(c, {"logs", "--no-color", "--tail"});
    c.args.push_back(std::to_string(logs->tail));
    if (logs->timestamps) append(c, {"--timestamps"});
    c.args.insert(c.args.end(), logs->services.begin(), logs->services.end());
  } else if (auto* down = std::get_if<Down>(&asked)) {
    append(c, {"down"});
    if (down->remove_orphans) append(c, {"--remove-orphans"});
    if (down->volumes) append(c, {"--volumes"});
  } else if (auto* up = std::get_if<Up>(&asked)) {
    // Resolving has its own limit of 60 seconds, which isn't taken off timeout_s.
    auto config = checked_config(root, *docker, cwd, *file, home);
    if (!config) return std::unexpected(config.error());
    // `up` runs what was checked: the compose file may change in between.
    auto kept = SavedConfig::save(*config);
    if (!kept) return std::unexpected(kept.error());
    saved.emplace(std::move(*kept));
    c = base(*docker, cwd, saved->file(), home);
    append(c, {"up", "-d"});
    if (up->build) append(c, {"--build"});
    if (up->wait) append(c, {"--wait"});
    if (up->remove_orphans) append(c, {"--remove-orphans"});
    c.args.insert(c.args.end(), up->services.begin(), up->services.end());
  }

  auto ran = commands::stream(c, timeout_s, sink);
  if (!ran) return std::unexpected(ran.error());
  // Turns docker's puzzling flag error into a plain message. Other nonzero exits go on to finish
  // and are reported with their code and output.
  if (compose_missing(*ran, *docker, cwd, home)) return std::unexpected(failed(NO_COMPOSE));
  std::optional<Value> preview;
  if (std::holds_alternative<Up>(asked) && ran->exited && ran->code == 0)
    preview = published(*docker, cwd, *file, home);
  return finish(*ran, preview);
}

}  // namespace docker
