/*
 * Drives the connect flow and its window against a fake webview that records commands in place of
 * a real window. Tests open a flow, feed it page loads, reports and navigations, and then check
 * its stage, the recorded commands and the window log. The flow and the installed view are shared
 * by the whole process, so the fixture installs the view and resets the flow around each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/support.hpp"
#include "tessel/connect_flow.hpp"
#include "tessel/log.hpp"
#include "tessel/window.hpp"
#include "tessel/fake_webview.hpp"

namespace {

using connect_flow::Stage;
using testing_support::TempDir;

class ConnectFlow : public ::testing::Test {
 protected:
  // Serves as XDG_STATE_HOME, so the window log is written here and each test begins without one.
  TempDir tmp;
  tessel_test::FakeWebview view;
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", tmp.path().c_str(), 1);
    tessel_window::install(&view);
    connect_flow::reset();
  }
  void TearDown() override {
    // Waiting notes are written while this test's folder still exists, so they cannot end up in
    // the log of the next test.
    tessel_window::flush_notes();
    tessel_window::install(nullptr);
    connect_flow::reset();
  }
  // Flushes first, since notes may still be waiting to be written. A log that does not exist yet
  // reads as empty text.
  std::string log() {
    tessel_window::flush_notes();
    auto text = std::filesystem::exists(tmp / "Pellora/tessel-window.log")
                    ? testing_support::read_file(tmp / "Pellora/tessel-window.log")
                    : "";
    // Without the time stamps.
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
      auto end = text.find('\n', at);
      auto line = text.substr(at, end - at);
      // The time stamp is everything up to the first space, so the rest of the line is kept even
      // when it contains spaces.
      out += line.substr(line.find(' ') + 1) + "\n";
      at = end + 1;
    }
    return out;
  }
};

TEST_F(ConnectFlow, GoalsAreCompactWithNameOrgSlugInOrder) {
  // The arguments come as organization, slug, name, while the JSON has name, org, slug. A value
  // that was not given stays in the goal as null.
  EXPECT_EQ(connect_flow::connect_goal("Acme", "gmail", std::nullopt).value(), R"({"name":null,"org":"Acme","slug":"gmail"})");
  EXPECT_EQ(connect_flow::connect_goal(std::nullopt, std::nullopt, "Gmail").value(), R"({"name":"Gmail","org":null,"slug":null})");
  // A capital letter, a hyphen and an empty slug are each refused, and the message ends with the
  // slug as it was given.
  for (const char* bad : {"Gmail", "google-drive", ""})
    EXPECT_EQ(connect_flow::connect_goal(std::nullopt, std::string(bad), std::nullopt).error(),
              std::string("not an Tessel application: ") + bad);
  // The goal is quoted a second time to become a JavaScript string: a plain quote gets one
  // backslash, and the already escaped quote in a\"b turns into three backslashes and a quote. The
  // page then reads back exactly the original JSON.
  EXPECT_EQ(connect_flow::hand_over(R"({"name":"a\"b"})"),
            R"(sessionStorage.setItem("pellora-connect","{\"name\":\"a\\\"b\"}");)");
}

TEST_F(ConnectFlow, StartingOpensTheRightPageAndABadSlugChangesNothing) {
  ASSERT_TRUE(connect_flow::open_connect("Acme", "gmail", "Gmail"));
  EXPECT_EQ(connect_flow::connect_stage(), Stage::Started);
  auto calls = view.take_calls();
  // Building the window may record further commands in between, so only the first and the last are
  // fixed.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "build visible");
  // With an organization named, the flow starts at the page for switching organizations; without
  // one, as below, it goes straight to the tools page.
  EXPECT_EQ(calls.back(), "navigate tessel https://tessel.vantorel.com/vantorel_plus/organization_switcher");
  EXPECT_EQ(connect_flow::take_goal(), R"({"name":"Gmail","org":"Acme","slug":"gmail"})");

  connect_flow::close_connect();
  ASSERT_TRUE(connect_flow::open_connect(std::nullopt, std::nullopt, std::nullopt));
  calls = view.take_calls();
  // "hide" comes from close_connect. The window already exists by now, so it is navigated and
  // shown again without a second "build".
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "hide tessel",
                       "navigate tessel https://tessel.vantorel.com/vantorel_plus/unified_tools?tab=agent_apps",
                       "show tessel", "focus tessel"}));
  connect_flow::flow_closed();
  EXPECT_EQ(connect_flow::connect_stage(), Stage::Closed);
  // The slug is checked before any state changes: the stage stays Closed and does not become
  // Started.
  EXPECT_EQ(connect_flow::open_connect(std::nullopt, "Bad", std::nullopt).error(), "not an Tessel application: Bad");
  EXPECT_EQ(connect_flow::connect_stage(), Stage::Closed);
}

TEST_F(ConnectFlow, StagesFollowTheLoadedHosts) {
  // `want` is the stage after `url` has loaded, with all earlier steps of the same run still in
  // effect.
  struct Step {
    const char* url;
    Stage want;
  };
  // Opening again starts a new flow, so the second run begins at Started although the first ended
  // at Returned. ASSERT_TRUE leaves only this lambda, not the test.
  auto run = [&](std::vector<Step> steps) {
    ASSERT_TRUE(connect_flow::open_connect(std::nullopt, "gmail", std::nullopt));
    // In the first run the platform page does not yet mean Returned, because no outside host was
    // visited after the provider. The consent page supplies that visit, so the provider's next
    // page counts as the return. Returned is then kept, even when an outside page loads again.
    for (auto s : steps) {
      connect_flow::flow_loaded(s.url);
      EXPECT_EQ(connect_flow::connect_stage(), s.want) << s.url;
    }
  };
  // Provider first: authorizing without having left; leaving, then back on the platform: returned.
  run({{"https://tessel.vantorel.com/vantorel_plus/unified_tools", Stage::Started},
       {"https://accounts.google.com/o", Stage::Started},
       {"http://elsewhere.example/", Stage::Started},
       {"https://backend.composio.dev/auth", Stage::Authorizing},
       {"https://tessel.vantorel.com/x", Stage::Authorizing},
       {"https://mail.example/consent", Stage::Authorizing},
       {"https://backend.composio.dev/done", Stage::Returned},
       {"https://mail.example/again", Stage::Returned}});
  // Straight to another host: authorizing with the left flag.
  run({{"https://mail.example/consent", Stage::Authorizing}, {"https://tessel.vantorel.com/", Stage::Returned}});
  auto text = log();
  EXPECT_NE(text.find("connect: on the new Agent Apps layout (Tools & Integrations › Connections) at /vantorel_plus/unified_tools\n"),
            std::string::npos) << text;
  // The log has the host and path without the scheme.
  EXPECT_NE(text.find("connect: Authorizing at backend.composio.dev/auth\n"), std::string::npos) << text;
  EXPECT_NE(text.find("connect: Returned at backend.composio.dev/done\n"), std::string::npos) << text;
}

TEST_F(ConnectFlow, ProviderLinksAreHandedOffOncePerFlow) {
  ASSERT_TRUE(connect_flow::open_connect(std::nullopt, "gmail", std::nullopt));
  // Refused in turn for plain http, an explicit port, an empty id, a dot in the id, and a host
  // that only begins like the provider's. The accepted id below shows that letters, digits, "-"
  // and "_" may appear.
  for (const char* no : {"http://app.composio.dev/link/abc", "https://app.composio.dev:8443/link/abc",
                         "https://app.composio.dev/link/", "https://app.composio.dev/link/a.b",
                         "https://composio.dev.evil/link/abc"})
    EXPECT_FALSE(connect_flow::hand_off(no)) << no;
  EXPECT_TRUE(connect_flow::hand_off("https://app.composio.dev/link/ab-C_9?x=1"));
  // A repeat in the same flow is still reported as handed off, so the window does not load it, but
  // it is not logged a second time.
  EXPECT_TRUE(connect_flow::hand_off("https://app.composio.dev/link/ab-C_9?x=1"));
  EXPECT_EQ(connect_flow::connect_stage(), Stage::Browser);
  connect_flow::flow_closed();  // closing while in the browser keeps the stage
  EXPECT_EQ(connect_flow::connect_stage(), Stage::Browser);
  connect_flow::close_connect();
  // Closing ended the flow, so the same link now counts as new.
  EXPECT_TRUE(connect_flow::hand_off("https://app.composio.dev/link/ab-C_9?x=1"));
  auto text = log();
  // The query "?x=1" is left out of the log.
  std::string left = "left the window: https://app.composio.dev/link/ab-C_9\n";
  auto first = text.find(left);
  ASSERT_NE(first, std::string::npos) << text;
  auto second = text.find(left, first + 1);
  ASSERT_NE(second, std::string::npos) << text;
  // Three hand-offs must leave exactly two lines: one for the pair within the flow and one after
  // it was closed.
  EXPECT_EQ(text.find(left, second + 1), std::string::npos) << text;
  EXPECT_NE(text.find("connect: Browser at app.composio.dev/link/ab-C_9: finishing in the system browser\n"), std::string::npos);
  EXPECT_NE(text.find("connect: done, window closed\n"), std::string::npos);
}

TEST_F(ConnectFlow, RunnerReports) {
  // `at` decodes to "/a?b=c<d> e", and the characters "?", "=", "<", ">" and the space are then
  // removed, leaving "/abcde".
  auto r = connect_flow::runner_report("https://tessel.vantorel.com/__pellora/connect/moved?at=%2Fa%3Fb%3Dc%3Cd%3E%20e");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->problem, connect_flow::Problem::Moved);
  EXPECT_EQ(r->at, "/abcde");
  auto longer = connect_flow::runner_report("https://tessel.vantorel.com/__pellora/connect/not_offered?at=" + std::string(300, 'a'));
  EXPECT_EQ(longer->problem, connect_flow::Problem::NotOffered);
  // 300 characters are cut to 120, which bounds what a page can put into the log.
  EXPECT_EQ(longer->at.size(), 120u);
  // An unfamiliar last word still gives a report, marked Unknown, whereas a different host or
  // plain http gives none at all.
  EXPECT_EQ(connect_flow::runner_report("https://tessel.vantorel.com/__pellora/connect/other")->problem,
            connect_flow::Problem::Unknown);
  EXPECT_FALSE(connect_flow::runner_report("https://vantorel.com/__pellora/connect/moved"));
  EXPECT_FALSE(connect_flow::runner_report("http://tessel.vantorel.com/__pellora/connect/moved"));

  ASSERT_TRUE(connect_flow::open_connect(std::nullopt, "gmail", std::nullopt));
  connect_flow::flow_loaded("https://mail.example/");
  // `r` says Moved, but the user is already at an outside page, so the report is dropped. The last
  // check of this test makes sure it was not logged either.
  connect_flow::flow_reported(*r);  // authorizing: nothing changes
  EXPECT_EQ(connect_flow::connect_stage(), Stage::Authorizing);
  ASSERT_TRUE(connect_flow::open_connect(std::nullopt, "gmail", std::nullopt));
  // An unknown problem is only logged; the stage stays where it was.
  connect_flow::flow_reported({connect_flow::Problem::Unknown, "/x"});
  EXPECT_EQ(connect_flow::connect_stage(), Stage::Started);
  connect_flow::flow_reported(*longer);
  EXPECT_EQ(connect_flow::connect_stage(), Stage::NotOffered);
  auto text = log();
  EXPECT_NE(text.find("connect: unknown report at /x\n"), std::string::npos);
  EXPECT_NE(text.find("connect: NotOffered at " + std::string(120, 'a') +
                      ": Tessel's Connections, in the layouts this organization has, don't offer the app\n"),
            std::string::npos);
  EXPECT_EQ(text.find("connect: Moved"), std::string::npos);
}

TEST_F(ConnectFlow, WindowRulesAndPendingLogin) {
  // Outside pages leave the window; during a flow any https page may load.
  EXPECT_TRUE(tessel_window::allow_navigation("https://tessel.vantorel.com/"));
  EXPECT_FALSE(tessel_window::allow_navigation("https://example.com/page"));
  EXPECT_FALSE(tessel_window::allow_navigation("mailto:a@b.c"));
  ASSERT_TRUE(connect_flow::open_connect(std::nullopt, std::nullopt, std::nullopt));
  // The same address was refused a few lines above; the open flow is the only difference. Plain
  // http stays refused even now.
  EXPECT_TRUE(tessel_window::allow_navigation("https://example.com/page"));
  EXPECT_FALSE(tessel_window::allow_navigation("http://example.com/page"));
  // A report address is never loaded as a page. Refusing the navigation also delivers the report,
  // which moves the stage to Moved.
  EXPECT_FALSE(tessel_window::allow_navigation("https://tessel.vantorel.com/__pellora/connect/moved?at=/x"));
  EXPECT_EQ(connect_flow::connect_stage(), Stage::Moved);

  // Pop-ups: javascript: and http: are not opened.
  EXPECT_FALSE(tessel_window::new_window("javascript:alert(1)"));
  EXPECT_FALSE(tessel_window::new_window("http://example.com/"));
  auto first = tessel_window::new_window("https://accounts.google.com/");
  auto second = tessel_window::new_window("about:blank");
  ASSERT_TRUE(first && second);
  // Compares the two numbers with each other and not with fixed values, so earlier pop-ups in the
  // same process do not matter.
  EXPECT_EQ(std::stoi(second->substr(second->rfind('-') + 1)), std::stoi(first->substr(first->rfind('-') + 1)) + 1);
  EXPECT_TRUE(first->starts_with("tessel-popup-"));

  // A pending login page: the first load of the app host goes back to it once, and saves nothing.
  view.take_calls();
  ASSERT_TRUE(tessel_window::open("https://login.vantorel.com/device"));
  tessel_window::load_finished("https://tessel.vantorel.com/");
  tessel_window::load_finished("https://tessel.vantorel.com/home");
  auto calls = view.take_calls();
  // The first three commands come from open; the fourth is the return to the login page, caused by
  // the first load of the app host.
  std::vector<std::string> want = {"navigate tessel https://login.vantorel.com/device", "show tessel", "focus tessel",
                                   "navigate tessel https://login.vantorel.com/device"};
  // Taking the first four commands needs at least that many, and one more must follow for the
  // second load.
  ASSERT_GE(calls.size(), want.size() + 1);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4), want);
  // The second load runs the connect runner (after the goal, when one waits).
  EXPECT_TRUE(calls.back().starts_with("eval tessel // The connect runner")) << calls.back();

  auto text = log();
  EXPECT_NE(text.find("left the window: https://example.com/page\n"), std::string::npos);
  // Addresses are logged as scheme, "://" and the rest, so mailto: and javascript: lines gain two
  // slashes that the input did not have.
  EXPECT_NE(text.find("left the window: mailto://a@b.c\n"), std::string::npos) << text;
  EXPECT_NE(text.find("left the window: http://example.com/\n"), std::string::npos);
  EXPECT_NE(text.find("left the window: javascript://alert(1)\n"), std::string::npos);
}

}  // namespace
