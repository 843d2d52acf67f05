/*
 * Hands Compose configurations, already parsed from JSON, to docker::check and compares the full
 * list of reasons for refusing them; an empty list means the project may run. Nothing is started,
 * and no Docker is needed. Each test makes a real temporary folder, since the answers depend on
 * which paths exist and where links lead. The first test goes through the kinds of reasons and
 * their order, the second through the service keys by name, and the last puts single paths to
 * docker::inside.
 */
#include "procs/compose_check.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace fs = std::filesystem;
using Json = platform::Sorted;
using testing_support::TempDir;

namespace {

// The members are built in order: `root` needs `tmp`, and `outside` needs `root`.
struct Folder {
  TempDir tmp;
  // The temporary folder may itself be reached through a link. Resolving it here keeps the paths
  // built from it comparable with resolved ones, and the expected messages exact.
  fs::path root = fs::canonical(tmp.path());
  // A folder that surely exists but isn't inside, so a refusal can't come from the path being
  // missing.
  fs::path outside = root.parent_path();
};

std::string at(const fs::path& p) { return p.string(); }

}  // namespace

TEST(ComposeCheck, EachReasonOnceInItsOrder) {
  Folder f;
  const std::string R = at(f.root);
  // Serves as a build context that exists. Other paths in the cases, such as /not/made/yet, are
  // left unmade on purpose.
  fs::create_directories(f.root / "app");
  // A link inside the folder that leads out of it.
  fs::create_directory_symlink("/etc", f.root / "etc-link");
  const std::string OUT = "/etc/passwd";

  struct Case {
    const char* what;
    // A Sorted object goes through its keys by name, whatever order the text has. That is why
    // `include` is reported before `version`, and `cap_add` before `privileged`, although both are
    // written the other way round.
    Json config;
    // Compared as a whole, so a missing, extra, repeated or misplaced reason fails the case.
    std::vector<std::string> reasons;
  };
  // For many keys the value matters. A bind mount of a path that doesn't exist yet passes while it
  // stays inside, but a name ending in .sock is refused even there. An empty volume source passes,
  // and a named one must be declared. `external` counts as set when it is an object too. An empty
  // `ssh` list passes. In a hook, `privileged: false` and an empty `cap_add` pass, while on the
  // service itself `privileged: false` is refused. A service that isn't an object is skipped.
  const std::vector<Case> cases = {
      {"not an object", Json::array({1}), {}},
      {"plain project passes",
       Json::parse(R"({"name":"p","x-common":{},"services":{"web":{"image":"nginx","restart":"always","scale":2,
         "network_mode":"service:db","volumes":[{"type":"volume","source":""},{"type":"tmpfs","target":"/t"},
         {"type":"volume","source":"data"}],"deploy":{"resources":{"limits":{"cpus":"1"}}},
         "build":{"context":")" + R + R"(/app","dockerfile":"Dockerfile","ssh":[]}}},
         "volumes":{"data":{}},"networks":{"default":{}},"secrets":{},"configs":{}})"),
       {}},
      {"top level", Json::parse(R"({"version":"3","include":[],"x-a":1})"),
       {"the top-level `include` isn't allowed", "the top-level `version` isn't allowed"}},
      {"volumes", Json::parse(R"({"volumes":{"a":{"external":true,"driver":"nfs"},"b":{"driver_opts":{"o":"x"}},
         "c":{"external":{"name":"x"}}}})"),
       {"volume a is external", "volume a isn't a plain local volume (driver or driver_opts)",
        "volume b isn't a plain local volume (driver or driver_opts)", "volume c is external"}},
      {"networks", Json::parse(R"({"networks":{"ext":{"external":true},"plain":{},"ov":{"driver":"overlay"}}})"),
       {"network ext isn't the project's own bridge network", "network ov isn't the project's own bridge network"}},
      {"secrets and configs",
       Json::parse(R"({"secrets":{"db":{"external":true},"ok":{"file":")" + R + R"(/s"}},
         "configs":{"c":{"file":")" + OUT + R"("}}})"),
       {"secrets db is external", "configs c reads " + OUT + ", outside the folder"}},
      {"service keys",
       Json::parse(R"({"services":{"s":{"privileged":false,"network_mode":"host","extends":{},"x-ok":1,
         "cap_add":["ALL"],"oom_kill_disable":true}}})"),
       {"service s adds capabilities (cap_add)", "service s: `extends` isn't allowed",
        "service s uses network_mode host", "service s disables the OOM killer", "service s runs privileged"}},
      {"network_mode not a string", Json::parse(R"({"services":{"s":{"network_mode":5}}})"),
       {"service s uses network_mode "}},
      {"mounts",
       Json::parse(R"({"services":{"s":{"volumes":[
         {"type":"bind","source":"/var/run/docker.sock"},
         {"type":"bind","source":")" + R + R"(/agent.sock"},
         {"type":"bind","source":")" + R + R"(/etc-link/hosts"},
         {"type":"bind","source":")" + R + R"(/not/made/yet"},
         {"type":"bind","source":")" + R + R"(/../escape"},
         {"type":"volume","source":"undeclared"},
         {"type":"npipe","source":"x"},
         {"source":"y"}]}}})"),
       {"service s mounts a socket (/var/run/docker.sock)", "service s mounts a socket (" + R + "/agent.sock)",
        "service s mounts " + R + "/etc-link/hosts, outside the folder",
        "service s mounts " + R + "/../escape, outside the folder",
        "service s mounts the volume undeclared, which the compose file doesn't declare",
        "service s mounts a `npipe` volume", "service s mounts a `` volume"}},
      {"env files",
       Json::parse(R"({"services":{"s":{"env_file":[")" + R + R"(/.env",{"path":"/etc/environment"},"rel.env",7]}}})"),
       {"service s reads env_file /etc/environment, outside the folder",
        "service s reads env_file rel.env, outside the folder", "service s reads env_file , outside the folder"}},
      {"build",
       Json::parse(R"({"services":{
         "a":{"build":{"context":"https://github.com/x/y.git"}},
         "b":{"build":{"context":"git@github.com:x/y"}},
         "c":{"build":{"context":")" + R + R"(/app","dockerfile":"/etc/Dockerfile",
              "additional_contexts":{"lib":"docker-image://alpine","up":")" + at(f.outside) + R"("},
              "ssh":["default"],"privileged":true,"entitlements":["network.host"],"secrets":["s"],"network":"host"}},
         "d":{"build":{"context":")" + at(f.outside) + R"("}}}})"),
       {"service a builds from https://github.com/x/y.git, outside the folder",
        "service b builds from git@github.com:x/y, outside the folder",
        "service c builds with a Dockerfile outside the folder",
        "service c builds with the context lib from docker-image://alpine, outside the folder",
        "service c builds with the context up from " + at(f.outside) + ", outside the folder",
        "service c uses the computer's SSH agent", "service c builds privileged", "service c builds with entitlements",
        "service c builds with secrets", "service c builds on the host's network",
        "service d builds from " + at(f.outside) + ", outside the folder"}},
      {"gpu reservations",
       Json::parse(R"({"services":{"g":{"deploy":{"resources":{"reservations":{"devices":[{"capabilities":["gpu"]}]}}}},
         "n":{"deploy":{"resources":{"reservations":{"devices":null}}}},"skip":"not an object"}})"),
       {"service g reserves devices"}},
      {"lifecycle hooks",
       Json::parse(R"({"services":{"h":{"image":"alpine",
         "post_start":[{"command":"id"},{"command":"mount","privileged":true},{"command":"x","privileged":false}],
         "pre_stop":[{"command":"y","cap_add":["SYS_ADMIN"]},"not an object",{"command":"z","cap_add":[]}]}}})"),
       {"service h: its post_start hook runs privileged", "service h: its pre_stop hook adds capabilities (cap_add)"}},
  };
  // check() gets the same root in each case, and `what` names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(docker::check(f.root, c.config), c.reasons) << c.what;
}

TEST(ComposeCheck, EveryRefusedServiceKeyWhateverItsValue) {
  Folder f;
  // Listed by name, the order in which the sorted service object is read, so `want` can be filled
  // in the same loop. A new key has to go in at its sorted place.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"cap_add", "adds capabilities (cap_add)"},
      {"cgroup", "shares a cgroup namespace"},
      {"cgroup_parent", "sets a cgroup parent"},
      {"device_cgroup_rules", "opens devices"},
      {"devices", "mounts devices"},
      {"gpus", "uses the GPUs"},
      {"ipc", "shares an IPC namespace"},
      {"isolation", "sets the isolation"},
      {"logging", "sets a logging driver"},
      {"models", "uses models"},
      {"oom_kill_disable", "disables the OOM killer"},
      {"pid", "shares a PID namespace"},
      {"privileged", "runs privileged"},
      {"provider", "runs a provider"},
      {"runtime", "sets a container runtime"},
      {"security_opt", "changes the security options"},
      {"sysctls", "sets kernel parameters"},
      {"userns_mode", "changes the user namespace"},
      {"uts", "shares the UTS namespace"},
      {"volumes_from", "mounts another container's volumes"},
  };
  Json service = Json::object();
  std::vector<std::string> want;
  for (const auto& [key, reason] : keys) {
    // Null is the weakest value a key can have; a refusal here shows that its presence is enough.
    service[key] = nullptr;
    want.push_back("service s " + reason);
  }
  // All the keys sit in one service, which also shows that the check doesn't stop at the first
  // reason.
  EXPECT_EQ(docker::check(f.root, Json{{"services", {{"s", service}}}}), want);

  // Every allowed key passes.
  Json allowed = Json::object();
  // Each key gets an empty object, even where Compose would want a string or a list, so this tests
  // the names and not the values. `network_mode` isn't listed because its value decides:
  // `service:db` passes above and `host` doesn't.
  for (const char* key :
       {"image", "build", "command", "entrypoint", "environment", "env_file", "ports", "expose", "volumes",
        "depends_on", "healthcheck", "restart", "working_dir", "user", "labels", "networks", "init", "stop_signal",
        "stop_grace_period", "tty", "stdin_open", "container_name", "hostname", "domainname", "platform",
        "pull_policy", "profiles", "scale", "deploy", "develop", "read_only", "tmpfs", "shm_size", "mem_limit",
        "memswap_limit", "mem_reservation", "cpus", "cpu_shares", "extra_hosts", "dns", "dns_search", "links",
        "attach", "annotations", "ulimits", "secrets", "configs", "post_start", "pre_stop", "x-anything"})
    allowed[key] = Json::object();
  // An empty object won't do for `build`, whose context must lie inside the folder.
  allowed["build"] = {{"context", f.root.string()}};
  EXPECT_EQ(docker::check(f.root, Json{{"services", {{"s", allowed}}}}), std::vector<std::string>{});
}

TEST(ComposeCheck, InsideResolvesTheDeepestExistingAncestor) {
  Folder f;
  fs::create_directories(f.root / "a/b");
  // Looks like a path inside the root but leads to its parent, so /up/x must count as outside.
  fs::create_directory_symlink(f.outside, f.root / "up");
  // A link that stays inside, which shows that links aren't refused as such.
  fs::create_directory_symlink(f.root / "a", f.root / "alias");
  // Points to a name inside the root that doesn't exist. As the target can't be resolved, paths
  // through this link count as outside.
  fs::create_symlink(f.root / "gone", f.root / "dangling");
  struct Case {
    std::string path;
    bool inside;
  };
  const std::string R = f.root.string();
  // For /new/deeper/file nothing exists below the root, so the root is the deepest existing
  // ancestor and the answer is yes. /a/../../x climbs one level above the root and is outside,
  // while /a/./b/../b comes back to /a/b. A relative or empty path is never inside, as there is no
  // folder it could be taken from.
  const std::vector<Case> cases = {
      {R, true},
      {R + "/a/b", true},
      {R + "/a/./b/../b", true},
      {R + "/new/deeper/file", true},
      {R + "/alias/b", true},
      {R + "/up/x", false},
      {R + "/a/../../x", false},
      {R + "/dangling/x", false},
      {R + "x", false},  // a sibling whose name starts like the root
      {"/../../..", false},
      {"relative/path", false},
      {"", false},
  };
  // Prints the path on failure, since the cases carry no names of their own.
  for (const auto& c : cases) EXPECT_EQ(docker::inside(f.root, c.path), c.inside) << c.path;
}
