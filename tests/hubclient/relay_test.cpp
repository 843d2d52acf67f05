#include <gtest/gtest.h>

#include <regex>

#include "platform/timeline.hpp"
#include "hubclient/fixture.hpp"
#include "platform/os_open.hpp"

using hubtest::HubTest;
using platform::Value;
using test_hub::Reply;

class HubRelay : public HubTest {};

TEST_F(HubRelay, RelaysAnyAllowedPathWithTheStoredToken) {
  sign_in();
  // The body is given as b, a and comes back as a, b: keys are in sorted order, which is what lets
  // these tests compare dumped text. The echo shows the query in target but not in path.
  auto r = call("hub_request", {{"method", "POST"}, {"path", "/sessions/s1/messages?draft=1"}, {"body", {{"b", 1}, {"a", 2}}}});
  EXPECT_EQ(r.last().dump(),
            R"({"answer":{"authorization":"Bearer tok-A","body":{"a":2,"b":1},"method":"POST","path":"/sessions/s1/messages","target":"/sessions/s1/messages?draft=1"}})");
  // An empty body becomes a null answer instead of a JSON error.
  hub_.answer("GET", "/empty", Reply{204, ""});
  EXPECT_EQ(call("hub_request", {{"method", "GET"}, {"path", "/empty"}}).last(), Value({{"answer", nullptr}}));
}

TEST_F(HubRelay, WithHubUrlNoTokenIsSent) {
  sign_in();
  test_hub::Hub other;
  // The trailing slash must not end up doubled in front of the path.
  auto r = call("hub_request", {{"method", "GET"}, {"path", "/me"}, {"hubUrl", other.url() + "/"}});
  EXPECT_EQ(r.last()["answer"]["authorization"], nullptr);
  EXPECT_EQ(other.requests().size(), 1u);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(HubRelay, FailuresAnswerTheHubErrorObject) {
  sign_in();
  hub_.answer("POST", "/approvals/1", Reply{409, R"({"detail":"already answered"})"});
  hub_.answer("GET", "/broken", Reply{500, R"({"detail":"boom"})"});
  struct Case {
    Value args;
    const char* error;
  };
  // Each error has detail, message and status. Status is null when no HTTP answer came, as for a
  // refused method or path. The 409 row uses the Hub's detail as its message, while the 500 row
  // puts "http 500: " before the raw body. A null error marks the row whose message is checked
  // only by its beginning.
  const Case cases[] = {
      {{{"method", "POST"}, {"path", "/approvals/1"}}, R"({"detail":"already answered","message":"already answered","status":409})"},
      {{{"method", "GET"}, {"path", "/broken"}}, R"({"detail":"boom","message":"http 500: {\"detail\":\"boom\"}","status":500})"},
      {{{"method", "get"}, {"path", "/x"}}, R"({"detail":null,"message":"refused: method get","status":null})"},
      {{{"method", "GET"}, {"path", "/a/../b"}}, R"({"detail":null,"message":"refused: /a/../b is not a Hub path","status":null})"},
      {{{"method", "GET"}, {"path", "/x"}, {"hubUrl", "not a url"}}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = call("hub_request", c.args);
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_TRUE(r.last()["error"].is_object()) << r.last();
    if (c.error) {
      EXPECT_EQ(r.last()["error"].dump(), c.error);
    } else {
      EXPECT_TRUE(r.last()["error"]["message"].get<std::string>().starts_with("unreachable: ")) << r.last();
    }
  }
  hub_.accept("rotated");
  write_settings(hub_.url());
  hubtest::put_keyring_token("stale");
  EXPECT_EQ(call("hub_request", {{"method", "GET"}, {"path", "/sessions"}}).last()["error"].dump(),
            R"({"detail":null,"message":"auth: the Hub rejected the token","status":401})");
}

// A Hub's bytes quoted in an error may be invalid UTF-8 (the parser quotes
// the lone lead byte of C2 A0): the harness prints them lossily, never aborts.
TEST_F(HubRelay, AnErrorQuotingInvalidUtf8IsPrintedLossily) {
  sign_in();
  hub_.answer("GET", "/odd", Reply{200, "\xC2\xA0{}"});
  auto r = call("hub_request", {{"method", "GET"}, {"path", "/odd"}});
  EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
  ASSERT_TRUE(r.last()["error"].is_object()) << r.stderr_text;
  auto message = r.last()["error"]["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("stream: ")) << message;
  // EF BF BD is U+FFFD, the replacement character, in UTF-8: the broken byte was replaced, not
  // dropped.
  EXPECT_NE(message.find("\xEF\xBF\xBD"), std::string::npos) << message;
}

TEST_F(HubRelay, TheRefreshPathIsNeverRelayed) {
  sign_in();
  // Extra slashes, a query or a fragment do not get the path past the check.
  for (const char* path : {"/auth/refresh", "/auth/refresh/", "/auth/refresh//", "/auth/refresh?x=1", "/auth/refresh#top"}) {
    auto r = call("hub_request", {{"method", "POST"}, {"path", path}});
    EXPECT_EQ(r.last()["error"].dump(),
              Value({{"detail", nullptr},
                     {"message", std::string("refused: ") + path + " is not relayed: refresh_token rotates the token"},
                     {"status", nullptr}})
                  .dump());
  }
  // The refusals happen before anything is sent, though the test is signed in.
  EXPECT_TRUE(hub_.requests().empty());
  // The check is no prefix match: a longer last segment is relayed.
  EXPECT_EQ(call("hub_request", {{"method", "POST"}, {"path", "/auth/refreshed"}}).last()["answer"]["path"], "/auth/refreshed");
}

TEST_F(HubRelay, TheLoginStartCarriesTheDeviceNameUnlessItHasABody) {
  auto r = call("hub_request", {{"method", "POST"}, {"path", "/auth/login/start"}, {"hubUrl", hub_.url()}});
  EXPECT_EQ(r.last()["answer"]["login_id"], "login-1");
  // The name is worked out in this process and must equal the one the command's process sent.
  EXPECT_EQ(hub_.requests().back().body, Value({{"device", os_open::device_name()}}).dump());
  EXPECT_FALSE(hub_.requests().back().header("authorization").has_value());
  call("hub_request", {{"method", "POST"}, {"path", "/auth/login/start"}, {"body", {{"device", "mine"}, {"x", 1}}}, {"hubUrl", hub_.url()}});
  EXPECT_EQ(hub_.requests().back().body, R"({"device":"mine","x":1})");
  call("hub_request", {{"method", "POST"}, {"path", "/auth/login/start?again=1"}, {"hubUrl", hub_.url()}});
  // With a query the path is no longer exactly the login start, so no device body is added.
  EXPECT_EQ(hub_.requests().back().body, "");
}

TEST_F(HubRelay, WithoutSettingsTheSetupError) {
  EXPECT_EQ(call("hub_request", {{"method", "GET"}, {"path", "/me"}}).last().dump(),
            R"({"error":{"detail":null,"message":"settings: not configured","status":null}})");
}

TEST_F(HubRelay, TimelineNotes) {
  timeline::start();
  // Run before sign_in on purpose, to get the "not configured" note.
  hubtest::run("hub_request", {{"method", "GET"}, {"path", "/me?x=1"}});
  sign_in();
  hub_.answer("GET", "/bad", Reply{500, ""});
  hubtest::run("hub_request", {{"method", "GET"}, {"path", "/ok#frag"}});
  hubtest::run("hub_request", {{"method", "GET"}, {"path", "/bad"}});
  hubtest::run("hub_request", {{"method", "POST"}, {"path", "/auth/refresh"}});
  std::string log = testing_support::read_file(logs() / "launch.log");
  std::vector<std::string> notes;
  // Group 1 is method and path, group 2 the method alone, group 3 the outcome. A line "+ 12ms GET
  // /ok 3ms ok" is reduced to "GET /ok ok", so the varying times do not matter.
  static const std::regex line(R"(\+ *\d+ms ((GET|POST) \S+) \d+ms ([a-z ]+)\n)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    notes.push_back((*it)[1].str() + " " + (*it)[3].str());
  // Four commands leave three notes: the refused refresh adds none. Queries and fragments are not
  // logged.
  EXPECT_EQ(notes, (std::vector<std::string>{"GET /me not configured", "GET /ok ok", "GET /bad error"}));
}
