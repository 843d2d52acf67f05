/*
 * Judges a resolved compose configuration and returns a sentence for each thing it refuses; an
 * empty list lets the caller go on. check looks at the top-level keys and sections first, then
 * runs the per-service helpers, which append to one shared list, so a user sees the reasons
 * together and not one per attempt. Keys are held against fixed lists, and an unknown one is
 * refused. Host paths go through inside, which follows links on the disk, so its answer holds for
 * the moment it's asked.
 */
#include "procs/compose_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/words.hpp"

namespace fs = std::filesystem;
using Json = platform::Sorted;

namespace docker {

namespace {

// Each second part completes the sentence "service NAME ...", and hooks uses the same wording
// after "its post_start hook".
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> REFUSED_KEYS{{
    {"privileged", "runs privileged"},
    {"cap_add", "adds capabilities (cap_add)"},
    {"devices", "mounts devices"},
    {"device_cgroup_rules", "opens devices"},
    {"security_opt", "changes the security options"},
    {"pid", "shares a PID namespace"},
    {"ipc", "shares an IPC namespace"},
    {"uts", "shares the UTS namespace"},
    {"userns_mode", "changes the user namespace"},
    {"cgroup", "shares a cgroup namespace"},
    {"cgroup_parent", "sets a cgroup parent"},
    {"volumes_from", "mounts another container's volumes"},
    {"runtime", "sets a container runtime"},
    {"provider", "runs a provider"},
    {"models", "uses models"},
    {"sysctls", "sets kernel parameters"},
    {"gpus", "uses the GPUs"},
    {"isolation", "sets the isolation"},
    {"logging", "sets a logging driver"},
    {"oom_kill_disable", "disables the OOM killer"},
}};

// Keys missing from both lists are refused, so a new Compose key stays shut out until it's added
// here. The array's count must equal the entries: a larger one leaves empty strings at the end,
// and an empty key would then match. Some allowed keys, such as volumes, build and deploy, have
// their contents examined by the helpers below.
constexpr std::array<std::string_view, 49> ALLOWED_KEYS{
    "image",         "build",        "command",         "entrypoint",   "environment",  "env_file",
    "ports",         "expose",       "volumes",         "depends_on",   "healthcheck",  "restart",
    "working_dir",   "user",         "labels",          "networks",     "init",         "stop_signal",
    "stop_grace_period", "tty",      "stdin_open",      "container_name", "hostname",   "domainname",
    "platform",      "pull_policy",  "profiles",        "scale",        "deploy",       "develop",
    "read_only",     "tmpfs",        "shm_size",        "mem_limit",    "memswap_limit", "mem_reservation",
    "cpus",          "cpu_shares",   "extra_hosts",     "dns",          "dns_search",   "links",
    "attach",        "annotations",  "ulimits",         "secrets",      "configs",      "post_start",
    "pre_stop"};

// Top-level keys starting with "x-" are accepted beside these; Compose sets that prefix aside for
// extensions.
constexpr std::array<std::string_view, 6> TOP_LEVEL{"name", "services", "networks", "volumes", "secrets", "configs"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> BUILD_OPTIONS{{
    {"ssh", "uses the computer's SSH agent"},
    {"privileged", "builds privileged"},
    {"entitlements", "builds with entitlements"},
    {"secrets", "builds with secrets"},
}};

// Index 0 has to stay the ssh entry, since its text names the computer and must match the
// platform's wording.
static_assert(BUILD_OPTIONS[0].second.find(platform::words::here("Mac")) != std::string_view::npos);

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// A member as text; absent or not a string: the fallback.
std::string text_of(const Json& object, std::string_view key, std::string_view fallback = "") {
  // Short forms written as a plain string end up here as well, so a mount or build that isn't an
  // object reads as empty text, which the callers then refuse.
  if (!object.is_object()) return std::string(fallback);
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

// Strict about type: the text "true" or the number 1 doesn't count.
bool is_true(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Present, and neither null, false nor an empty array.
bool set(const Json& object, std::string_view key) {
  // Lets written-out defaults through: `privileged: false` and `ssh: []` ask for nothing, while an
  // empty object or an empty string counts as set.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (it->is_boolean() && !it->get<bool>()) return false;
  if (it->is_array() && it->empty()) return false;
  return true;
}

bool remote(std::string_view context) {
  return context.find("://") != std::string_view::npos || context.starts_with("git@");
}

void volumes(const Json& config, std::vector<std::string>& out) {
  auto it = config.find("volumes");
  if (it == config.end() || !it->is_object()) return;
  for (const auto& [name, v] : it->items()) {
    // A volume declared without settings is null here and needs no check.
    if (!v.is_object()) continue;
    auto ext = v.find("external");
    // External may be written as true or as an object holding a name; both point to a volume the
    // project doesn't own.
    if (ext != v.end() && ((ext->is_boolean() && ext->get<bool>()) || ext->is_object()))
      out.push_back(fmt::format("volume {} is external", name));
    auto opts = v.find("driver_opts");
    // Options matter even with the local driver, since they can make a volume out of a host folder
    // and so get round the check on bind mounts. One volume can earn both reasons.
    bool has_opts = opts != v.end() && opts->is_object() && !opts->empty();
    if (text_of(v, "driver", "local") != "local" || has_opts)
      out.push_back(fmt::format("volume {} isn't a plain local volume (driver or driver_opts)", name));
  }
}

void networks(const Json& config, std::vector<std::string>& out) {
  auto it = config.find("networks");
  if (it == config.end() || !it->is_object()) return;
  for (const auto& [name, n] : it->items()) {
    if (!n.is_object()) continue;
    // A missing driver counts as bridge, the default. The host driver, for one, is refused.
    if (is_true(n, "external") || text_of(n, "driver", "bridge") != "bridge")
      out.push_back(fmt::format("network {} isn't the project's own bridge network", name));
  }
}

void files_section(const fs::path& root, const Json& config, std::string_view section, std::vector<std::string>& out) {
  auto it = config.find(section);
  if (it == config.end() || !it->is_object()) return;
  for (const auto& [name, e] : it->items()) {
    if (!e.is_object()) continue;
    if (is_true(e, "external")) out.push_back(fmt::format("{} {} is external", section, name));
    // Entries with a file are held to the same folder rule as mounts, because Compose reads that
    // file from the host.
    auto file = e.find("file");
    if (file != e.end() && file->is_string() && !inside(root, file->get<std::string>()))
      out.push_back(fmt::format("{} {} reads {}, outside the folder", section, name, file->get<std::string>()));
  }
}

void service_keys(const std::string& name, const Json& service, std::vector<std::string>& out) {
  for (const auto& [key, value] : service.items()) {
    // The key's presence is enough here, whatever its value, so even `pid: null` is refused. Hooks
    // and build options go by set instead.
    auto refused = std::find_if(REFUSED_KEYS.begin(), REFUSED_KEYS.end(), [&](auto& p) { return p.first == key; });
    if (refused != REFUSED_KEYS.end()) {
      out.push_back(fmt::format("service {} {}", name, refused->second));
    } else if (key == "network_mode") {
      std::string mode = value.is_string() ? value.get<std::string>() : "";
      // Accepts bridge, none and another service of the same file. "host" and "container:abc" are
      // refused, and so is a value that isn't text, which shows as an empty mode in the message.
      if (!value.is_string() || !(mode == "bridge" || mode == "none" || mode.starts_with("service:")))
        out.push_back(fmt::format("service {} uses network_mode {}", name, mode));
    } else if (!listed(ALLOWED_KEYS, key) && !key.starts_with("x-")) {
      out.push_back(fmt::format("service {}: `{}` isn't allowed", name, key));
    }
  }
}

// Lifecycle hooks run in the service's container with rights of their own:
// the same ones a service may not have.
void hooks(const std::string& name, const Json& service, std::vector<std::string>& out) {
  for (std::string_view when : {"post_start", "pre_stop"}) {
    auto it = service.find(when);
    if (it == service.end() || !it->is_array()) continue;
    for (const auto& hook : *it) {
      if (!hook.is_object()) continue;
      for (std::string_view key : {"privileged", "cap_add"}) {
        if (!set(hook, key)) continue;
        // The search result is used without a test, which holds because both keys are in
        // REFUSED_KEYS. A key added to this loop must be in that table too.
        auto reason = std::find_if(REFUSED_KEYS.begin(), REFUSED_KEYS.end(), [&](auto& p) { return p.first == key; });
        out.push_back(fmt::format("service {}: its {} hook {}", name, when, reason->second));
      }
    }
  }
}

void mounts(const fs::path& root, const Json& config, const std::string& name, const Json& service,
            std::vector<std::string>& out) {
  auto it = service.find("volumes");
  if (it == service.end() || !it->is_array()) return;
  auto declared = config.find("volumes");
  for (const auto& m : *it) {
    std::string type = text_of(m, "type"), source = text_of(m, "source");
    // A named volume must be declared, because the check on drivers and options goes through the
    // declarations. An empty source is an anonymous volume and passes.
    if (type == "volume") {
      bool known = declared != config.end() && declared->is_object() && declared->contains(source);
      if (!source.empty() && !known)
        out.push_back(
            fmt::format("service {} mounts the volume {}, which the compose file doesn't declare", name, source));
    } else if (type == "tmpfs") {
    } else if (type == "bind") {
      // Sockets are tested before the folder, so a socket lying inside the folder is refused too:
      // it would give the container a line to a program on the host.
      if (source.ends_with("docker.sock") || source.find("/var/run/docker") != std::string::npos ||
          source.ends_with(".sock"))
        out.push_back(fmt::format("service {} mounts a socket ({})", name, source));
      else if (!inside(root, source))
        out.push_back(fmt::format("service {} mounts {}, outside the folder", name, source));
    } else {
      // Also catches an entry without a type and one in the short text form, for which the type
      // reads as empty.
      out.push_back(fmt::format("service {} mounts a `{}` volume", name, type));
    }
  }
}

void env_files(const fs::path& root, const std::string& name, const Json& service, std::vector<std::string>& out) {
  auto it = service.find("env_file");
  if (it == service.end() || !it->is_array()) return;
  for (const auto& e : *it) {
    // An entry without a path gives empty text, which inside turns down, so it's refused and not
    // skipped.
    std::string path = e.is_string() ? e.get<std::string>() : text_of(e, "path");
    if (!inside(root, path)) out.push_back(fmt::format("service {} reads env_file {}, outside the folder", name, path));
  }
}

void build(const fs::path& root, const std::string& name, const Json& service, std::vector<std::string>& out) {
  auto it = service.find("build");
  if (it == service.end()) return;
  const Json& b = *it;
  // A build without a context, or written as plain text, gives an empty string here and is
  // refused, since inside wants an absolute path.
  std::string context = text_of(b, "context");
  if (remote(context) || !inside(root, context))
    out.push_back(fmt::format("service {} builds from {}, outside the folder", name, context));
  if (b.is_object()) {
    auto df = b.find("dockerfile");
    if (df != b.end() && df->is_string()) {
      // An absolute Dockerfile replaces the context.
      std::string path = (fs::path(context) / df->get<std::string>()).string();
      if (!inside(root, path)) out.push_back(fmt::format("service {} builds with a Dockerfile outside the folder", name));
    }
    auto extra = b.find("additional_contexts");
    if (extra != b.end() && extra->is_object())
      for (const auto& [ctx, v] : extra->items()) {
        std::string value = v.is_string() ? v.get<std::string>() : "";
        if (value.find("://") != std::string::npos || !inside(root, value))
          out.push_back(
              fmt::format("service {} builds with the context {} from {}, outside the folder", name, ctx, value));
      }
    for (const auto& [key, reason] : BUILD_OPTIONS)
      if (set(b, key)) out.push_back(fmt::format("service {} {}", name, reason));
    if (text_of(b, "network") == "host") out.push_back(fmt::format("service {} builds on the host's network", name));
  }
}

// deploy is an allowed key, so the device list nested in it needs a look of its own. The walk goes
// down one name at a time and ends without a reason when a level is missing or isn't an object. An
// empty list still counts as a reservation; null doesn't.
void devices(const std::string& name, const Json& service, std::vector<std::string>& out) {
  const Json* at = &service;
  for (const char* step : {"deploy", "resources", "reservations", "devices"}) {
    if (!at->is_object()) return;
    auto it = at->find(step);
    if (it == at->end()) return;
    at = &*it;
  }
  if (!at->is_null()) out.push_back(fmt::format("service {} reserves devices", name));
}

}  // namespace

std::vector<std::string> check(const fs::path& root, const Json& config) {
  std::vector<std::string> out;
  if (!config.is_object()) return out;
  for (const auto& [key, _] : config.items())
    if (!listed(TOP_LEVEL, key) && !key.starts_with("x-"))
      out.push_back(fmt::format("the top-level `{}` isn't allowed", key));
  volumes(config, out);
  networks(config, out);
  files_section(root, config, "secrets", out);
  files_section(root, config, "configs", out);
  auto services = config.find("services");
  if (services != config.end() && services->is_object())
    for (const auto& [name, service] : services->items()) {
      // A service that isn't an object has no keys to judge, and items() on it would not give any
      // settings.
      if (!service.is_object()) continue;
      service_keys(name, service, out);
      hooks(name, service, out);
      mounts(root, config, name, service, out);
      env_files(root, name, service, out);
      build(root, name, service, out);
      devices(name, service, out);
    }
  return out;
}

// Root is compared as given, without resolving its links, so callers must pass its canonical form
// or real paths won't match it. Relative and empty paths are outside; the root itself is inside.
bool inside(const fs::path& root, const std::string& text) {
  fs::path path(text);
  if (!path.is_absolute()) return false;
  // Normalised without the disk; climbing above "/" is never inside.
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    std::string p = part.string();
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      // "/a/../../b" has nothing left to remove at the second "..", so it's turned down, although
      // the system would read it as "/b".
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(p));
  }
  // The deepest ancestor that exists carries the links; the rest is appended.
  std::size_t existing = parts.size();
  std::error_code ec;
  auto join = [&](std::size_t n) {
    fs::path p = "/";
    for (std::size_t i = 0; i < n; ++i) p /= parts[i];
    return p;
  };
  // Shortens the path until an entry exists. For /srv/app/data/new, where only "new" is missing,
  // the count drops from 4 to 3, /srv/app/data is resolved and "new" is added back. If data is a
  // link to /etc, the result is /etc/new and the comparison fails. symlink_status looks at a link
  // itself, so a dangling one stops the walk here and isn't taken for a missing name.
  while (true) {
    fs::path p = join(existing);
    if (fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec) {
      // A dangling link exists as an entry but has no canonical form.
      fs::path real = fs::canonical(p, ec);
      if (ec) return false;
      for (std::size_t i = existing; i < parts.size(); ++i) real /= parts[i];
      auto components = [](const fs::path& p) {
        std::vector<std::string> c;
        for (const auto& part : p)
          if (!part.empty()) c.push_back(part.string());
        return c;
      };
      // Whole components are compared, not text: with root /srv/app, the path /srv/application
      // shares the leading letters but differs in its second component. The length test keeps
      // std::equal from reading past a shorter path.
      auto want = components(root), have = components(real);
      return have.size() >= want.size() && std::equal(want.begin(), want.end(), have.begin());
    }
    if (existing == 0) return false;
    --existing;
  }
}

}  // namespace docker
