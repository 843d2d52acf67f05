// The Compose runner against a stand-in docker program: no Docker engine runs
// on the test machines, so a small script records each call's arguments and
// environment and answers canned output.
#include "procs/compose.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/text.hpp"
#include "procs/compose_check.hpp"
#include "toolkit/paths.hpp"
#include "support/outcome_print.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using commands::Launcher;
using platform::Value;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Runs commands without a sandbox, which the results report as `sandboxed` false.
const Launcher FREE{Launcher::Free{}};

// A stand-in docker: each call appends its arguments (joined with "|") to
// `calls`; `config`, `ps` and `up` answer the files of those names, with the
// exit code in NAME.code (0 when absent).
struct FakeDocker {
  TempDir tmp;
  fs::path bin = tmp / "bin";
  // canonical() fails on a path that doesn't exist, so the folder is made inside the initializer,
  // before the constructor's body runs. The resolved form is what the expected arguments and
  // messages are built from.
  fs::path root = [this] {
    fs::create_directories(tmp / "project");
    return fs::canonical(tmp / "project");
  }();

  FakeDocker() {
    fs::create_directories(bin);
    // The script finds its files through `$0`, since the runner gives it a fixed environment. `$3`
    // is the file after `compose -f`. What `up` was given is copied, with its path and modes,
    // while `up` runs, because the runner removes it afterwards. A hook is sourced before the
    // answer and can use `$d`. A plain `ps` matches none of the special cases and falls to the
    // last one, which echoes its arguments.
    write_file(bin / "docker", R"SH(#!/bin/sh
d=$(dirname "$0")
line=""
for a in "$@"; do line="$line$a|"; done
echo "$line" >> "$d/calls"
env | sort > "$d/env"
answer() {
  [ -f "$d/$1" ] && cat "$d/$1"
  [ -f "$d/$1.err" ] && cat "$d/$1.err" >&2
  exit $(cat "$d/$1.code" 2>/dev/null || echo 0)
}
case "$line" in
  *"|config|--format|json|") [ -f "$d/config.hook" ] && . "$d/config.hook"; answer config ;;
  *"|ps|--format|json|") answer ps ;;
  *"|up|"*) cp "$3" "$d/up-config"; echo "$3" > "$d/up-path"; stat -c %a "$3" "$(dirname "$3")" > "$d/up-modes"
    [ -f "$d/up.hook" ] && . "$d/up.hook"
    answer up ;;
  *) echo "ran $line" ;;
esac
)SH");
    fs::permissions(bin / "docker", fs::perms::owner_all);
    write_file(root / "compose.yaml", "services: {}\n");
    answer("config", "{}");
  }
  // Writes the text and the code together, so a later answer leaves nothing of an earlier one.
  void answer(const std::string& name, const std::string& text, int code = 0) {
    write_file(bin / name, text);
    write_file(bin / (name + ".code"), std::to_string(code));
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(bin / "calls");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // An empty `cwd` stands for the project's root. The first place doesn't exist, so docker is
  // found in the second.
  commands::RunResult run(const docker::Asked& asked, const fs::path& cwd = {}, const Launcher& l = FREE) {
    return docker::run_with_places({tmp / "nowhere", bin}, root, cwd.empty() ? root : cwd, asked, 30, l, nullptr);
  }
  // The compose prefix every project call starts with.
  std::string base(const fs::path& cwd = {}, const std::string& file = {}) const {
    // `up` gets another `-f` file than the other calls, yet keeps the project name and directory
    // of the folder, hence the separate `file` argument.
    fs::path dir = cwd.empty() ? root : cwd;
    return "compose|-f|" + (file.empty() ? (dir / "compose.yaml").string() : file) + "|-p|" +
           docker::project_name(dir) + "|--project-directory|" + dir.string() + "|";
  }
  // The file `up` was given, as it recorded it.
  std::string up_file() const {
    // Drops the newline that echo put after the path.
    return std::string(platform::text::trim(read_file(bin / "up-path")));
  }
};

// Adds a failure and returns a null value, as GoogleTest's ASSERT macros can't be used in a
// function that returns something.
Value ok(const commands::RunResult& r) {
  if (!r) {
    ADD_FAILURE() << r.error().to_json().dump();
    return Value();
  }
  return *r;
}

}  // namespace

TEST(Compose, EachRequestRunsItsOwnArguments) {
  struct Case {
    docker::Asked asked;
    std::vector<std::string> calls;  // after the base prefix, "" for no prefix
  };
  // Up takes three calls: the configuration is read and checked, then started, then its containers
  // are listed for the preview. Service names are passed on as given, so `web` twice stays twice.
  const std::vector<Case> cases = {
      {docker::Info{}, {"!info|"}},
      {docker::Version{}, {"!version|"}},
      {docker::Ps{}, {"ps|"}},
      {docker::Ps{true}, {"ps|--all|"}},
      {docker::Logs{}, {"logs|--no-color|--tail|200|"}},
      {docker::Logs{true, 5, {"web", "db"}}, {"logs|--no-color|--tail|5|--timestamps|web|db|"}},
      {docker::Down{}, {"down|"}},
      {docker::Down{true, true}, {"down|--remove-orphans|--volumes|"}},
      {docker::Up{}, {"config|--format|json|", "up|-d|", "ps|--format|json|"}},
      {docker::Up{true, true, true, {"web", "web"}},
       {"config|--format|json|", "up|-d|--build|--wait|--remove-orphans|web|web|", "ps|--format|json|"}},
  };
  for (const auto& c : cases) {
    FakeDocker d;
    auto v = ok(d.run(c.asked));
    std::vector<std::string> want;
    for (const auto& call : c.calls)
      want.push_back(call.starts_with("!")     ? call.substr(1)
                     : call.starts_with("up|") ? d.base({}, d.up_file()) + call
                                               : d.base() + call);
    EXPECT_EQ(d.calls(), want) << want.front();
    EXPECT_EQ(v["docker"], true);
    EXPECT_EQ(v["approval"], "policy");
    EXPECT_EQ(v["sandboxed"], false);
    EXPECT_EQ(v["exit_code"], 0);
    // The member is missing for the other requests, not empty, so callers can tell the two apart.
    EXPECT_EQ(v.contains("preview"), std::holds_alternative<docker::Up>(c.asked)) << want.front();
  }
}

TEST(Compose, ResultHasItsMembersInOrder) {
  FakeDocker d;
  auto v = ok(d.run(docker::Up{}));
  std::vector<std::string> keys;
  for (auto& [k, _] : v.items()) keys.push_back(k);
  // The members come in alphabetical order.
  EXPECT_EQ(keys, (std::vector<std::string>{"approval", "docker", "duration_s", "exit_code", "preview", "sandboxed",
                                            "stderr", "stdout", "timed_out", "truncated"}));
  EXPECT_EQ(v["preview"], Value::array());
}

TEST(Compose, DockerGetsACleanFixedEnvironment) {
  FakeDocker d;
  ::setenv("PELLORA_SHOULD_NOT_PASS", "1", 1);
  ::setenv("DOCKER_CONTEXT", "", 1);
  // The variables are set only around this call, since they belong to the whole test process.
  ok(d.run(docker::Ps{}));
  ::unsetenv("PELLORA_SHOULD_NOT_PASS");
  ::unsetenv("DOCKER_CONTEXT");
  std::string env = read_file(d.bin / "env");
  EXPECT_EQ(env.find("PELLORA_SHOULD_NOT_PASS"), std::string::npos);
  // The folder where docker was found goes first, so programs lying beside it are found before
  // others of the same name.
  EXPECT_NE(env.find("PATH=" + d.bin.string() + ":"), std::string::npos) << env;
  EXPECT_NE(env.find(":/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos) << env;
  // DOCKER_CONTEXT was set to an empty string above and arrives as such: being set is what counts,
  // not having a value.
  for (const char* line : {"NO_COLOR=1\n", "COMPOSE_ANSI=never\n", "TERM=dumb\n", "DOCKER_CONTEXT=\n"})
    EXPECT_NE(env.find(line), std::string::npos) << line;
  // A machine that runs the tests may have no HOME, and then there is nothing to compare.
  if (const char* h = std::getenv("HOME")) {
    EXPECT_NE(env.find(std::string("HOME=") + h + "\n"), std::string::npos);
  }
}

TEST(Compose, RefusalsAndFailuresBeforeAnythingRuns) {
  using client_calls::failed;
  using client_calls::refused;
  FakeDocker d;
  fs::create_directories(d.root / "sub/deeper");
  auto run_in = [&](const fs::path& cwd, const docker::Asked& a, const Launcher& l = FREE) { return d.run(a, cwd, l); };
  // The root has a compose file, but parent folders aren't searched: the request stops in `sub`,
  // and the message names that folder relative to the root.
  EXPECT_EQ(run_in(d.root / "sub", docker::Up{{}, {}, {}, {}}).error(),
            failed("no compose file in sub: write a docker-compose.yml there first"));
  EXPECT_EQ(run_in(d.root / "sub/deeper", docker::Ps{}).error(),
            failed("no compose file in sub/deeper: write a docker-compose.yml there first"));
  fs::remove(d.root / "compose.yaml");
  EXPECT_EQ(d.run(docker::Up{}).error(),
            failed("no compose file in the folder: write a docker-compose.yml there first"));
  // The compose file is already gone, yet the launcher's refusal is what comes back, so the
  // launcher is looked at first.
  EXPECT_EQ(d.run(docker::Ps{}, {}, Launcher{Launcher::Unavailable{"no sandbox here"}}).error(),
            refused("no sandbox here"));
  EXPECT_EQ(d.run(docker::Info{}, {}, Launcher{Launcher::Other{}}).error(), refused(docker::NOT_HERE));
  EXPECT_TRUE(d.calls().empty());
  // Info needs no compose file; a sandboxed launcher goes on like the free one.
  auto info = ok(d.run(docker::Info{}, {}, Launcher{Launcher::Sandboxed{"/usr/bin/bwrap", {}, false}}));
  EXPECT_EQ(info["stdout"], "ran info|\n");

  EXPECT_EQ(docker::run_with_places({d.tmp / "nowhere"}, d.root, d.root, docker::Info{}, 30, FREE, nullptr).error(),
            failed("Docker isn't installed on this computer (install Docker Engine and its Compose plugin)"));
}

TEST(Compose, TheConfigurationIsCheckedBeforeUp) {
  using client_calls::failed;
  using client_calls::refused;
  {
    FakeDocker d;
    // Service `b` is written before `a`, but the reasons come sorted, with the top level ahead of
    // the services.
    d.answer("config", R"({"version":"3","services":{"b":{"privileged":true},"a":{"pid":"host"}}})");
    EXPECT_EQ(d.run(docker::Up{}).error(),
              refused("the compose file was refused, nothing was started: the top-level `version` isn't allowed; "
                      "service a shares a PID namespace; service b runs privileged. Keep every mount inside the "
                      "folder and nothing privileged"));
    // The single logged call is `config`: after a refusal neither `up` nor the listing runs.
    EXPECT_EQ(d.calls(), std::vector<std::string>{d.base() + "config|--format|json|"});
  }
  {
    FakeDocker d;
    // Exits with a failure and prints nothing on stdout, so the message has to come from stderr.
    d.answer("config", "", 15);
    write_file(d.bin / "config.err", std::string(2000, 'x') + "yaml: line 3: bad");
    auto r = d.run(docker::Up{});
    EXPECT_EQ(r.error(), failed("docker compose couldn't read the compose file:\n" + std::string(1483, 'x') +
                                "yaml: line 3: bad"));
  }
  {
    FakeDocker d;
    // Exit code 0 isn't enough; output that can't be parsed can't be checked, so `up` must not
    // follow.
    d.answer("config", "not json");
    auto r = d.run(docker::Up{});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("docker compose config gave no JSON: ")) << r.error().message();
  }
}

// The compose file can change between the check and `up` (a background
// command in the folder may flip it): `up` runs the checked configuration,
// kept where the folder's commands cannot reach, and only that.
TEST(Compose, UpRunsTheConfigurationThatWasChecked) {
  FakeDocker d;
  const std::string checked = R"({"name":"project","services":{"web":{"image":"nginx"}}})";
  d.answer("config", checked);
  // Right after the check, the file turns into a privileged one binding /.
  const std::string evil = "services:\n  web:\n    image: alpine\n    privileged: true\n    volumes: [\"/:/host\"]\n";
  write_file(d.bin / "evil.yaml", evil);
  // The hook runs inside the `config` call, before its answer is printed. By the time `up` starts,
  // the file on disk is the privileged one, while the runner holds the harmless text.
  write_file(d.bin / "config.hook", "cp \"$d/evil.yaml\" '" + (d.root / "compose.yaml").string() + "'\n");
  // And while `up` runs, the kept copy is what is read.
  auto v = ok(d.run(docker::Up{}));
  EXPECT_EQ(v["exit_code"], 0);
  const fs::path file = d.up_file();
  // Byte for byte what `config` printed, so nothing was read again from the folder between the
  // check and the start.
  EXPECT_EQ(read_file(d.bin / "up-config"), checked);
  EXPECT_TRUE(docker::check(d.root, platform::Sorted::parse(read_file(d.bin / "up-config"))).empty());
  EXPECT_NE(file, d.root / "compose.yaml");
  // An empty relative path means that the file doesn't lie under the root.
  EXPECT_TRUE(client_calls::relative(d.root, file).empty()) << file;
  // File and folder are open to their owner alone. The modes were recorded during `up`, as both
  // are gone once it ends.
  EXPECT_EQ(read_file(d.bin / "up-modes"), "600\n700\n");
  auto calls = d.calls();
  ASSERT_EQ(calls.size(), 3u);
  // The second call is `up`, with the kept copy after `-f` in place of the folder's own file.
  EXPECT_EQ(calls[1], d.base({}, file.string()) + "up|-d|");
  // Nothing of it stays behind.
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

// docker without its compose command answers its own "unknown shorthand
// flag": said plainly instead, for `up` and for the other requests.
TEST(Compose, DockerWithoutComposeSaysSo) {
  const auto missing = client_calls::failed(
      "Docker Compose isn't installed on this computer: docker is there, its Compose plugin isn't (install the Docker "
      "Compose plugin, then run it again)");
  for (const docker::Asked& asked : std::vector<docker::Asked>{docker::Up{}, docker::Ps{}, docker::Logs{}, docker::Down{}}) {
    FakeDocker d;
    // Replaces the usual script but keeps its executable mode. Both `compose version` and any
    // other compose call fail, as they do when the plugin is missing.
    write_file(d.bin / "docker", R"(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/calls"
if [ "$1" = compose ] && [ "$2" = version ]; then echo "docker: 'compose' is not a docker command." >&2; exit 1; fi
if [ "$1" = compose ]; then printf "unknown shorthand flag: 'f' in -f
See 'docker --help'.
" >&2; exit 125; fi
echo ran
)");
    auto r = d.run(asked);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), missing);
  }
  // A compose that exists and fails keeps its own answer.
  FakeDocker d;
  // Here only `config` fails. `compose version` would reach the script's last case and exit 0, so
  // Compose counts as installed and its own error is passed on.
  d.answer("config", "", 1);
  write_file(d.bin / "config.err", "yaml: line 3: bad");
  EXPECT_EQ(d.run(docker::Up{}).error(), client_calls::failed("docker compose couldn't read the compose file:\nyaml: line 3: bad"));
}

// An ordinary project's configuration is far longer than what the agent sees
// of a command's output; it is read whole, and only a huge one is refused.
TEST(Compose, ALongConfigurationIsReadWhole) {
  FakeDocker d;
  platform::Sorted config = {{"services", platform::Sorted::object()}};
  // Each service adds more than 100 characters, so 200 of them bring the text above the 20000
  // checked below.
  for (int i = 0; i < 200; ++i)
    config["services"]["svc" + std::to_string(i)] = {{"image", "example/image:" + std::to_string(i)},
                                                     {"environment", {{"LONG_VARIABLE_NAME", std::string(40, 'v')}}}};
  std::string text = config.dump(2);
  ASSERT_GT(text.size(), 20000u);
  d.answer("config", text);
  auto v = ok(d.run(docker::Up{}));
  EXPECT_EQ(v["exit_code"], 0);
  // All three calls ran, so the long text was parsed and passed the check.
  EXPECT_EQ(d.calls().size(), 3u);

  FakeDocker huge;
  // The padding alone reaches the limit, and the JSON around it goes over. It is valid JSON under
  // an `x-` key, which the check allows, so size is the one thing left to refuse it for.
  std::string big = "{\"x-pad\":\"" + std::string(commands::WHOLE_BYTES, 'p') + "\"}";
  huge.answer("config", big);
  EXPECT_EQ(huge.run(docker::Up{}).error(), client_calls::refused("the compose file is too large to check"));
  EXPECT_EQ(huge.calls().size(), 1u);
}

TEST(Compose, PreviewAfterASuccessfulUpOnly) {
  {
    // Many containers: the whole listing counts, not the first 7000 characters.
    FakeDocker d;
    std::string ps;
    // One JSON object per line, as `ps` prints them. `web` comes last, far beyond the first 7000
    // characters, so a cut listing would lose the very entry that belongs at the front.
    for (int i = 0; i < 120; ++i)
      ps += R"({"Service":"worker)" + std::to_string(i) +
            R"(","Name":"a-rather-long-container-name-for-padding","Publishers":[{"URL":"0.0.0.0","PublishedPort":)" +
            std::to_string(9000 + i) + R"(,"TargetPort":80,"Protocol":"tcp"}]})" + "\n";
    ps += R"({"Service":"web","Publishers":[{"URL":"0.0.0.0","PublishedPort":3000,"Protocol":"tcp"}]})";
    ASSERT_GT(ps.size(), 7000u);
    d.answer("ps", ps);
    auto v = ok(d.run(docker::Up{}));
    // The 120 workers and `web`, each with one published port.
    ASSERT_EQ(v["preview"].size(), 121u);
    EXPECT_EQ(v["preview"][0], (Value{{"service", "web"}, {"url", "http://localhost:3000"}}));
  }
  {
    FakeDocker d;
    d.answer("up", "", 1);
    d.answer("ps", R"({"Service":"web","Publishers":[{"PublishedPort":3000}]})");
    // A failed `up` is still a result and not an error: it carries the exit code, and the listing
    // is skipped although an answer for it was prepared.
    auto v = ok(d.run(docker::Up{}));
    EXPECT_EQ(v["exit_code"], 1);
    EXPECT_FALSE(v.contains("preview"));
    EXPECT_EQ(d.calls().size(), 2u);
  }
  {
    // A failing listing only empties the preview.
    FakeDocker d;
    d.answer("ps", "Error: daemon gone", 1);
    EXPECT_EQ(ok(d.run(docker::Up{}))["preview"], Value::array());
  }
}

TEST(Compose, PreviewReadsEveryListingForm) {
  const std::string api = R"({"Service":"api","Publishers":[{"URL":"0.0.0.0","PublishedPort":8080,"Protocol":"tcp"},
    {"URL":"::","PublishedPort":8080,"Protocol":"tcp"},{"URL":"0.0.0.0","PublishedPort":5353,"Protocol":"udp"},
    {"URL":"10.0.0.5","PublishedPort":9999},{"URL":"0.0.0.0","PublishedPort":0}]})";
  // An empty URL and a missing protocol don't keep a port out.
  const std::string web = R"({"Service":"web","Publishers":[{"URL":"","PublishedPort":3000}]})";
  const Value want = Value::array({Value{{"service", "web"}, {"url", "http://localhost:3000"}},
                                   Value{{"service", "api"}, {"url", "http://localhost:8080"}}});
  // Makes a single line of the text, as the line-by-line form needs each object on its own line.
  auto flat = [](std::string s) {
    std::erase(s, '\n');
    return s;
  };
  // A line that isn't JSON is skipped without losing the others.
  EXPECT_EQ(docker::preview_of(flat(api) + "\n" + flat(web) + "\nnot json\n"), want);
  // Some listings are one array, here with spaces around it and line breaks inside.
  EXPECT_EQ(docker::preview_of("  [" + api + "," + web + "]  "), want);
  EXPECT_EQ(docker::preview_of(web), Value::array({want[0]}));
  EXPECT_EQ(docker::preview_of("garbage"), Value::array());

  // Rank, then name, then port.
  std::string ranked;
  // The expected order puts `app` and `frontend` first, then `admin-front` and `webhooks`, which
  // only contain such a word, and `db` last. The two `app` entries are told apart by port, 3999
  // before 4001.
  for (auto [svc, port] : std::vector<std::pair<std::string, int>>{
           {"db", 5432}, {"webhooks", 7000}, {"frontend", 4000}, {"app", 4001}, {"admin-front", 6000}, {"app", 3999}})
    ranked += R"({"Service":")" + svc + R"(","Publishers":[{"PublishedPort":)" + std::to_string(port) + "}]}\n";
  std::vector<std::string> order;
  for (auto& e : docker::preview_of(ranked)) order.push_back(e["service"].get<std::string>() + ":" + e["url"].get<std::string>().substr(17));
  EXPECT_EQ(order, (std::vector<std::string>{"app:3999", "app:4001", "frontend:4000", "admin-front:6000",
                                             "webhooks:7000", "db:5432"}));
}

TEST(Compose, NamesPlacesAndPath) {
  struct Case {
    std::string folder, name;
  };
  // Letters become lower case, and characters that don't fit turn into dashes, which are dropped
  // at the front but kept at the end. The accented letter is lost that way, leaving "mile_2". A
  // name with nothing left becomes "app", and a long one is cut to 60 characters.
  for (const auto& c : std::vector<Case>{{"My Project!", "my-project-"},
                                         {"__init", "init"},
                                         {"!!!", "app"},
                                         {"Émile_2", "mile_2"},
                                         {std::string(100, 'A'), std::string(60, 'a')}})
    EXPECT_EQ(docker::project_name(fs::path("/x") / c.folder), c.name) << c.folder;

  auto without_home = docker::docker_dirs(std::nullopt);
  EXPECT_EQ(without_home.size(), 5u);
  for (auto& p : without_home) EXPECT_TRUE(p.is_absolute());
  // The program's own folder leads and isn't repeated among the places that follow. /usr/bin does
  // appear twice, once as such a place and once in the system folders added at the end.
  EXPECT_EQ(docker::docker_path("/usr/local/bin/docker", std::nullopt),
            "/usr/local/bin:/opt/homebrew/bin:/Applications/Docker.app/Contents/Resources/bin:"
            "/Applications/OrbStack.app/Contents/MacOS/xbin:/usr/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  // With a home folder known, its own place is searched as well.
  EXPECT_NE(docker::docker_path("/x/docker", "/home/u").find(":/home/u/.orbstack/bin:"), std::string::npos);

  TempDir t;
  write_file(t / "docker-compose.yml", "");
  // Found while it is alone; once compose.yaml exists beside it, that one is preferred.
  EXPECT_EQ(docker::compose_file(t.path()), t / "docker-compose.yml");
  write_file(t / "compose.yaml", "");
  EXPECT_EQ(docker::compose_file(t.path()), t / "compose.yaml");
  fs::create_directory(t / "compose.yml");  // a folder is not a compose file
  EXPECT_EQ(docker::compose_file(t.path()), t / "compose.yaml");
}
