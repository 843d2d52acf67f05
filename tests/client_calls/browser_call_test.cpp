// The browser kinds through pellora-call client_call, with a stand-in uv on
// PATH: its "venv" makes an interpreter that answers the driver's request, so
// the install card, the install and the page run end to end in one process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "hub/settings.hpp"
#include "support/support.hpp"

using testing_support::calls;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_executable;
using testing_support::write_file;
namespace fs = std::filesystem;
using V = platform::Value;

namespace {

struct Rig {
  TempDir t;
  fs::path home = t / "home", folder = t / "home/proj", tools = t / "tools", log = t / "log";
  fs::path browser = t / "config/ai.vantorel.pellora/browser";
  std::string id;

  std::map<std::string, std::string> vars() const {
    const char* path = std::getenv("PATH");
    auto env = testing_support::home_env(t.path());
    env["PATH"] = tools.string() + ":" + (path ? path : "/usr/bin:/bin");
    return env;
  }
  Rig() {
    fs::create_directories(folder);
    // The environment's interpreter: the install's own steps succeed, and as
    // the driver it keeps the request and answers a page.
    const std::string vpy = "#!/bin/sh\necho \"VPY $*\" >> " + log.string() +
                            "\ncase \"$1\" in -m) exit 0;; esac\ncp \"$3\" " + (t / "request").string() +
                            "\necho '{\"ok\":true,\"value\":{\"title\":\"Example\"}}' > \"$4\"\n";
    // $3 is the folder in "venv --quiet <folder>". The quoted 'PY' keeps the shell from filling in
    // $1, $3 and $4 while the interpreter is written, so they stand for its own arguments when it
    // runs.
    write_executable(tools / "uv", "#!/bin/sh\necho \"uv $*\" >> " + log.string() +
                                 "\nif [ \"$1\" = venv ]; then mkdir -p \"$3/bin\"; cat > \"$3/bin/python\" <<'PY'\n" +
                                 vpy + "PY\nchmod +x \"$3/bin/python\"; fi\nexit 0\n");
    auto r = testing_support::call("workspaces_open", {{"path", folder.string()}}, vars()).last();
    EXPECT_TRUE(r.contains("answer")) << r.dump();
    id = r["answer"]["id"];
  }
  // Builds one client_call line. An empty workspace means the rig's own folder, and the consent
  // key is left out unless given, since a call without a yes must not carry one.
  V call(const std::string& kind, const V& args, std::optional<std::string> consent = std::nullopt,
         const std::string& workspace = "") const {
    V a = {{"workspaceId", workspace.empty() ? id : workspace}, {"sessionId", "s1"}, {"kind", kind}, {"args", args},
           {"onOutput", "__CHANNEL__:7"}};
    if (consent) a["consent"] = *consent;
    return {{"cmd", "client_call"}, {"args", a}};
  }
  testing_support::CallResult run(const std::vector<V>& lines) const { return calls(lines, vars()); }
  // Drops the output lines of the channel, so that answer n belongs to call n.
  std::vector<V> answers(const std::vector<V>& lines) const {
    std::vector<V> out;
    for (auto& l : run(lines).lines)
      if (!l.contains("channel")) out.push_back(l);
    return out;
  }
  std::string logged() const { return fs::exists(log) ? read_file(log) : ""; }
};

const V PAGE = {{"url", "https://example.com"}};

}  // namespace

TEST(BrowserCall, TheInstallCardComesFirstThenOnceInstallsAndRunsThePage) {
  Rig r;
  // One run, because the yes in the second call is good only for a card shown earlier in the same
  // program.
  auto ran = r.run({r.call("browser.fetch", PAGE), r.call("browser.fetch", PAGE, "once"),
                    r.call("browser.screenshot", PAGE)});
  std::vector<V> a, output;
  for (auto& l : ran.lines) (l.contains("channel") ? output : a).push_back(l);
  ASSERT_EQ(a.size(), 3u) << ran.stderr_text;

  const V& card = a[0]["answer"]["error"];
  EXPECT_EQ(card["kind"], "ask");
  EXPECT_EQ(card["for"], "browser.install");
  const std::string command = card["command"];
  EXPECT_TRUE(command.starts_with("install Pellora's browser (Playwright 1.55.0 and headless Chromium")) << command;
  // The message repeats the command, so the user's yes is tied to the text that was shown.
  EXPECT_EQ(card["message"], command + ": waiting for the user's yes");
  EXPECT_EQ(card["rule"], "browser.install: *");

  EXPECT_EQ(a[1].dump(), R"({"answer":{"ok":true,"value":{"title":"Example"}}})");
  const std::string venv = (r.browser / "venv").string();
  const std::string log = r.logged();
  const std::string steps = "uv venv --quiet " + venv + "\nuv pip install --quiet --python " + venv +
                            "/bin/python playwright==1.55.0\nVPY -m playwright install --only-shell chromium\n";
  // The order matters: the environment, then the package in it, then the browser that the package
  // downloads.
  EXPECT_EQ(log.substr(0, steps.size()), steps);
  // After the install the same interpreter starts the driver. The request file's name varies, so
  // just its beginning is compared.
  EXPECT_EQ(log.substr(steps.size()).rfind("VPY -I " + (r.browser / "browser_driver.py").string() + " " +
                                               (r.browser / "request-").string(),
                                           0),
            0u)
      << log;
  // The install's steps reach the call's output channel as they run.
  std::string shown;
  for (auto& o : output) shown += o["message"]["text"].get<std::string>();
  EXPECT_NE(shown.find("$ " + (r.tools / "uv").string() + " venv --quiet " + venv + "\n"), std::string::npos) << shown;

  // Installed: the screenshot runs with no card and no second install.
  EXPECT_EQ(a[2].dump(), R"({"answer":{"ok":true,"value":{"title":"Example"}}})");
  // The interpreter copies each request over the last one, so the file holds that of the final
  // call.
  EXPECT_EQ(V::parse(read_file(r.t / "request"))["action"], "screenshot");
}

TEST(BrowserCall, NothingIsInstalledWithoutTheCardsYes) {
  Rig r;
  // A yes with no card shown in this program answers nothing it asked.
  auto a = r.answers({r.call("browser.fetch", PAGE, "once")});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]["error"], "no card asked about this call: a consent answers the card the app showed for it");
  // A card left unanswered installs nothing either.
  a = r.answers({r.call("browser.fetch", PAGE)});
  EXPECT_EQ(a[0]["answer"]["error"]["for"], "browser.install");
  // Covers both runs above: not even the first step of an install was started.
  EXPECT_EQ(r.logged(), "");
  EXPECT_FALSE(fs::exists(r.browser / "installed.json"));
}

TEST(BrowserCall, FullyFreeInstallsWithoutACard) {
  Rig r;
  // The switch names session s1, the same one the rig's calls use, and it has to come before the
  // call in the same run.
  auto a = r.answers({{{"cmd", "permissions_set_free"}, {"args", {{"sessionId", "s1"}, {"on", true}}}},
                      r.call("browser.fetch", PAGE)});
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].dump(), R"({"answer":{"ok":true,"value":{"title":"Example"}}})");
  EXPECT_NE(r.logged().find("uv venv"), std::string::npos);
}

TEST(BrowserCall, AChatWithoutAFolderBrowsesAndTheHubsPagesAreAllowed) {
  Rig r;
  ASSERT_TRUE(hub::settings::save(r.t / "config/ai.vantorel.pellora", "http://hub.example:8470/").has_value());
  // Installed already: no card, whatever the chat.
  auto a = r.answers({r.call("browser.fetch", PAGE, "once"), r.call("browser.fetch", PAGE)});
  ASSERT_EQ(a[0]["error"], "no card asked about this call: a consent answers the card the app showed for it");
  // Now the card comes first and the yes second, which installs the browser for the steps below.
  a = r.answers({r.call("browser.fetch", PAGE), r.call("browser.fetch", PAGE, "once")});
  ASSERT_EQ(a[1]["answer"]["ok"], true) << a[1].dump();

  // A new run with an unknown workspace and no yes. It gets the page at once, so the install was
  // remembered on disk and is not tied to a folder.
  a = r.answers({r.call("browser.fetch", PAGE, std::nullopt, "no-such-chat")});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].dump(), R"({"answer":{"ok":true,"value":{"title":"Example"}}})");
  auto request = V::parse(read_file(r.t / "request"));
  // The saved address ends in a slash, yet the prefix has one slash before "p".
  EXPECT_EQ(request["prefixes"].dump(), R"(["http://hub.example:8470/p/"])");
  EXPECT_EQ(request["url"], "https://example.com");
  EXPECT_EQ(request["action"], "fetch");
}
