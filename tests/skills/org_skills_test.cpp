// Organization skills end to end: pellora-call client_call against the
// stand-in Hub, with real packages, the real cache in the home folder, the
// approvals file and the gate.
#include <gtest/gtest.h>

#include "skills/rig.hpp"

namespace fs = std::filesystem;
using skilltest::package;
using skilltest::Served;
using skilltest::SkillRig;
using testing_support::read_file;
using testing_support::write_file;
using V = platform::Value;

namespace {

const std::string RUN_SH = "echo \"hello $1 from $PELLORA_SKILL_DIR\"\n";

std::map<std::string, std::string> hello_files(const std::string& extra_front = "") {
  return {{"SKILL.md", "---\nname: hello\ndescription: Says hello.\n" + extra_front + "---\nRun it.\n"},
          {"scripts/run.sh", RUN_SH}};
}

V org_run(const std::string& version, const std::string& script = "scripts/run.sh") {
  return {{"source", "org"}, {"handle", "hello"}, {"script", script}, {"version", version}, {"args", {"Ada"}}};
}

class OrgSkills : public SkillRig {};

}  // namespace

TEST_F(OrgSkills, AVersionIsAskedAboutOnceThenRunsFromTheCache) {
  const std::string body = package(hello_files());
  serve("hello", "1.2.0", {body});
  const std::string digest = skilltest::sha256(body);
  auto a = answers({free(), call("skill.run", org_run("1.2.0")), call("skill.run", org_run("1.2.0"), "version"),
                    call("skill.run", org_run("1.2.0")), call("skill.run", org_run("1.3.0"), "version")});
  ASSERT_EQ(a.size(), 5u);

  EXPECT_EQ(a[1]["answer"].dump(),
            V({{"error",
                {{"for", "skill.version"},
                 {"handle", "hello"},
                 {"kind", "ask"},
                 {"message", "Run scripts of your organization's skill /hello v1.2.0? Published in Acme. It runs on "
                             "this computer under your permission mode: waiting for the user's yes"},
                 {"org", "Acme"},
                 {"rule", ""},
                 {"sandboxed", false},
                 {"subject", "org:hello/scripts/run.sh"},
                 {"version", "1.2.0"}}},
               {"ok", false}})
                .dump());
  const fs::path folder = skill_cache("hello") / ("1.2.0-" + digest.substr(0, 12));
  EXPECT_EQ(read_file(fs::path(folder.string() + ".sha256")), digest + "\n");

  // The yes records the approval and the script runs from the cached folder.
  const V& ran = a[2]["answer"]["value"];
  ASSERT_TRUE(ran.is_object()) << a[2].dump();
  EXPECT_EQ(ran["output"], "hello Ada from " + fs::canonical(folder).string() + "\n");
  EXPECT_EQ(ran["approval"], "free");
  auto approvals = V::parse(read_file(pellora_home_ / "state/org-skills.json"));
  ASSERT_EQ(approvals["approved"].size(), 1u);
  const V& entry = approvals["approved"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : entry.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"org", "handle", "version", "sha256", "at"}));
  EXPECT_EQ(entry["org"], "org-1");
  EXPECT_EQ(entry["handle"], "hello");
  EXPECT_EQ(entry["version"], "1.2.0");
  EXPECT_EQ(entry["sha256"], digest);
  EXPECT_GT(entry["at"].get<std::uint64_t>(), 1700000000u);
  EXPECT_EQ(approvals["version"], 1);

  // Approved: no card, and the package is not fetched again.
  EXPECT_EQ(a[3]["answer"]["value"]["output"], ran["output"]);
  // A version the Hub doesn't have fails; a new version is never run on an old yes.
  EXPECT_EQ(a[4].dump(), R"({"answer":{"error":{"kind":"failed","message":"/hello 1.3.0: not_found: /tessel/skills/hello/package"},"ok":false}})");
  EXPECT_EQ(downloads(), 2u);

  serve("hello", "1.3.0", {package(hello_files())});
  auto b = answers({call("skill.run", org_run("1.3.0"), "version"), call("skill.run", org_run("1.3.0"))});
  EXPECT_EQ(b[0]["error"], "no card asked about this version: its yes answers the card shown");
  EXPECT_EQ(b[1]["answer"]["error"]["for"], "skill.version");
  EXPECT_EQ(b[1]["answer"]["error"]["version"], "1.3.0");
}

TEST_F(OrgSkills, PackagesAreCheckedBeforeAnythingIsCached) {
  const std::string body = package(hello_files());
  std::string upper = skilltest::sha256(body);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Exactly 5 MiB, and one byte more, by padding the gzip head of an
  // incompressible package.
  std::string noise(5000000, '\0');
  std::uint64_t x = 88172645463325252ULL;
  for (auto& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  auto big = hello_files();
  big["data.bin"] = noise;
  const std::size_t base = package(big).size();
  ASSERT_LT(base, 5242880u);
  const std::string exact = package(big, 5242880 - base), over = package(big, 5242880 - base + 1);
  ASSERT_EQ(exact.size(), 5242880u);

  serve("hello", "1.0.0", {body, "", "  " + upper + " "});
  serve("hello", "2.0.0", {body, "", std::string(64, 'a')});
  serve("hello", "3.0.0", {exact});
  serve("hello", "4.0.0", {over});
  serve("hello", "5.0.0", {body, "", "", false});
  // The same sizes with no length declared: found while reading.
  serve("hello", "6.0.0", {exact, "", "", true, true});
  serve("hello", "7.0.0", {over, "", "", true, true});
  auto a = answers({call("skill.run", org_run("1.0.0")), call("skill.run", org_run("2.0.0")),
                    call("skill.run", org_run("3.0.0")), call("skill.run", org_run("4.0.0")),
                    call("skill.run", org_run("5.0.0")), call("skill.run", org_run("6.0.0")),
                    call("skill.run", org_run("7.0.0"))});
  EXPECT_EQ(a[0]["answer"]["error"]["for"], "skill.version") << a[0].dump();
  EXPECT_TRUE(fs::exists(skill_cache("hello") / ("1.0.0-" + skilltest::sha256(body).substr(0, 12))));
  EXPECT_EQ(a[1]["answer"]["error"]["message"], "/hello 2.0.0: the package's digest doesn't match the Hub's");
  EXPECT_EQ(a[2]["answer"]["error"]["for"], "skill.version") << a[2].dump().substr(0, 300);
  EXPECT_EQ(a[3]["answer"]["error"]["message"], "/hello 4.0.0: too_large: /hello 4.0.0: the package is over 5 MB");
  EXPECT_EQ(a[4]["answer"]["error"]["message"], "/hello: the Hub served version , not 5.0.0");
  EXPECT_EQ(a[5]["answer"]["error"]["for"], "skill.version") << a[5].dump().substr(0, 300);
  EXPECT_EQ(a[6]["answer"]["error"]["message"], "/hello 7.0.0: too_large: /hello 7.0.0: the package is over 5 MB");
  for (const auto& name : cached_names("hello"))
    EXPECT_TRUE(name.starts_with("1.0.0-") || name.starts_with("3.0.0-") || name.starts_with("6.0.0-")) << name;
  EXPECT_EQ(cached_names("hello").size(), 6u);  // three folders, three digest files
}

TEST_F(OrgSkills, ACutPackageLeavesNothingThatCountsAsCached) {
  auto files = hello_files();
  files["data.bin"] = std::string(300000, 'z') + std::string(300000, 'q');
  const std::string body = package(files);
  // The connection drops half way through the body.
  serve("hello", "1.0.0", {body, "", "", true, true, body.size() / 2});
  // A package that was cut before the Hub served it: its digest is of what it
  // sends, and the unpacking fails half way.
  serve("hello", "1.1.0", {body.substr(0, body.size() / 2)});
  auto a = answers({call("skill.run", org_run("1.0.0")), call("skill.run", org_run("1.1.0"))});
  EXPECT_TRUE(a[0]["answer"]["error"]["message"].get<std::string>().starts_with("/hello 1.0.0: stream: ")) << a[0].dump();
  EXPECT_EQ(a[1]["answer"]["ok"], false);
  EXPECT_NE(a[1]["answer"]["error"]["for"], "skill.version") << a[1].dump();
  EXPECT_TRUE(cached_names("hello").empty()) << cached_names("hello").size();

  // A folder left by an unpacking that never finished (no digest file) is no
  // cache hit: the version is fetched again and the folder replaced.
  const std::string digest = skilltest::sha256(body);
  const fs::path half = skill_cache("hello") / ("1.0.0-" + digest.substr(0, 12));
  write_file(half / "SKILL.md", "half");
  serve("hello", "1.0.0", {body});
  a = answers({call("skill.run", org_run("1.0.0"))});
  EXPECT_EQ(a[0]["answer"]["error"]["for"], "skill.version") << a[0].dump();
  EXPECT_EQ(read_file(half / "scripts/run.sh"), RUN_SH);
  EXPECT_EQ(downloads(), 3u);
}

TEST_F(OrgSkills, PruningKeepsTheCurrentAndTwoOlderVersions) {
  for (const char* v : {"1.0.0", "1.1.0", "1.2.0", "1.3.0"}) serve("hello", v, {package(hello_files())});
  auto a = answers({call("skill.run", org_run("1.0.0")), call("skill.run", org_run("1.1.0")),
                    call("skill.run", org_run("1.2.0")), call("skill.run", org_run("1.3.0"))});
  std::vector<std::string> versions;
  for (const auto& n : cached_names("hello")) versions.push_back(n.substr(0, n.find('-')) + (n.ends_with(".sha256") ? "+" : ""));
  EXPECT_EQ(versions, (std::vector<std::string>{"1.1.0", "1.1.0+", "1.2.0", "1.2.0+", "1.3.0", "1.3.0+"}));
}

TEST_F(OrgSkills, ThePackagesOwnInterpretersApply) {
  // The front matter is checked against the handle, not the version folder's
  // name, so its declared interpreters are taken.
  auto files = hello_files("metadata:\n  pellora-interpreters: .tool=sh\n");
  files["scripts/go.tool"] = "echo tool ran\n";
  serve("hello", "1.0.0", {package(files)});
  auto a = answers({free(), call("skill.run", org_run("1.0.0", "scripts/go.tool")),
                    call("skill.run", org_run("1.0.0", "scripts/go.tool"), "version")});
  const V& ran = a[2]["answer"]["value"];
  ASSERT_TRUE(ran.is_object()) << a[2].dump();
  EXPECT_EQ(ran["output"], "tool ran\n");
  EXPECT_EQ(ran["argv"][0], "sh");
}

TEST_F(OrgSkills, PolicyAndAccountRefusals) {
  hub_.route("GET", "/tessel/account", [](const test_hub::Recorded&) { return test_hub::Reply::json(200, {{"org", nullptr}}); });
  auto a = answers({call("skill.run", org_run("1.0.0"))});
  EXPECT_EQ(a[0]["answer"]["error"]["message"], "choose a Vantorel organization first (Settings, Vantorel account)");
  a = answers({{{"cmd", "local_config_resolve"},
                {"args", {{"workspaceId", id_}, {"policy", {{"skill_sources", V::array({"project"})}}}}}},
               call("skill.run", org_run("1.0.0"))});
  EXPECT_EQ(a[1]["answer"]["error"]["message"], "your organization's policy turns its skills off") << a[0].dump();
  // Without a Hub set up the call can't be judged at all.
  fs::remove(t_ / "config/ai.vantorel.pellora/settings.json");
  a = answers({call("skill.run", org_run("1.0.0"))});
  EXPECT_EQ(a[0].dump(), R"({"error":"settings: not configured"})");
}
