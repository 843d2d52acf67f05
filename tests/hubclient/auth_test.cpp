/*
 * Runs the sign-in, sign-out and token-refresh commands against a scripted local Hub and checks
 * what each leaves behind. A test first prepares the Hub and the stored state, then runs a
 * command, whose outcome is read as an object holding either "answer" or "error". After that it
 * looks at the keyring token, the kept cookies, settings.json and the requests the Hub recorded.
 * Those stores outlive a single command, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "hub/settings.hpp"
#include "hubclient/fixture.hpp"
#include "platform/keyring.hpp"
#include "tessel/session.hpp"
#include "platform/os_open.hpp"

using hubtest::HubTest;
using platform::Value;
using test_hub::Reply;
using namespace std::chrono_literals;

namespace {

// The call to value() unwraps the outcome of the read itself, so nullopt means that no item is
// stored.
std::optional<std::string> kept_cookies() {
  return platform::keyring::read(tessel_session::SERVICE, tessel_session::ACCOUNT).value();
}

}  // namespace

class SignIn : public HubTest {
 protected:
  // The address ends in a slash, which also covers joining it to a path: the Hub must see
  // /auth/login/poll with a single slash.
  Value poll() const { return call("login_poll", {{"hubUrl", hub_.url() + "/"}, {"loginId", "login-7"}}).last(); }
};

TEST_F(SignIn, AnythingButOkIsAnsweredUnchangedAndStoresNothing) {
  // Success takes an object whose state is exactly the string "ok". The near misses here are
  // another case, a number, no state at all and an array holding "ok"; several carry a token that
  // must not be stored.
  const Value answers[] = {
      {{"state", "pending"}, {"token", "not-yet"}},
      {{"state", "refused"}, {"email", "a@b.example"}, {"message", {{"en", "No."}}}},
      {{"state", "OK"}, {"token", "t"}},
      {{"state", 1}, {"token", "t"}},
      {{"token", "t"}},
      Value::array({"ok"}),
  };
  // The Hub hands out one scripted answer per poll, in order, so the whole queue can be filled
  // before the second loop reads it back.
  for (const auto& a : answers) hub_.script_polls({a});
  // Keys are expected in sorted order: the refused answer goes in as state, email, message and is
  // compared as email, message, state.
  for (const auto& a : answers) EXPECT_EQ(poll(), Value({{"answer", platform::sorted(a)}})) << a;
  EXPECT_EQ(hubtest::keyring_token(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(config() / "settings.json"));
}

TEST_F(SignIn, PendingThenOkStoresTheTokenAndTheAddress) {
  hub_.script_polls({{{"state", "pending"}}, {{"state", "ok"}, {"token", "tok-new"}, {"email", "a@b.example"}, {"user", {{"id", 3}}}}});
  // Uses run() rather than poll() because the test also needs the list of windows presented, which
  // must stay empty while the sign-in is pending.
  auto first = hubtest::run("login_poll", {{"hubUrl", hub_.url() + "/"}, {"loginId", "login-7"}});
  EXPECT_EQ(first.result.value(), Value({{"state", "pending"}}));
  EXPECT_TRUE(first.presented.empty());
  EXPECT_EQ(hubtest::keyring_token(), std::nullopt);

  auto second = hubtest::run("login_poll", {{"hubUrl", hub_.url() + "/"}, {"loginId", "login-7"}});
  ASSERT_TRUE(second.result.has_value()) << second.result.error();
  // The token goes to the keyring and is taken out of the answer, so the caller gets email, state
  // and user but never "tok-new".
  EXPECT_EQ(second.result->dump(), R"({"email":"a@b.example","state":"ok","user":{"id":3}})");
  EXPECT_EQ(second.presented, std::vector<std::string>{"main"});
  EXPECT_EQ(hubtest::keyring_token(), "tok-new");
  // The address is stored as it was passed in, trailing slash included.
  EXPECT_EQ(testing_support::read_file(config() / "settings.json"), "{\n  \"hub_url\": \"" + hub_.url() + "/\"\n}");

  auto reqs = hub_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/auth/login/poll");
  EXPECT_FALSE(reqs[1].header("authorization").has_value());
  EXPECT_EQ(reqs[1].body, Value({{"device", os_open::device_name()}, {"login_id", "login-7"}}).dump());
}

TEST_F(SignIn, FailuresOfThePoll) {
  // The state is right but the token is a number, so this is an error and not an answer to pass
  // on; nothing may reach the keyring.
  hub_.script_polls({{{"state", "ok"}, {"token", 12}}});
  EXPECT_EQ(poll(), Value({{"error", "sign-in: no token in the answer"}}));
  EXPECT_EQ(hubtest::keyring_token(), std::nullopt);

  hub_.non_json();
  auto text = poll()["error"].get<std::string>();
  EXPECT_TRUE(text.starts_with("stream: ")) << text;

  hub_.fail_next(1, 500, "down");
  EXPECT_EQ(poll(), Value({{"error", "http 500: down"}}));

  // Two ways to have no Hub: text that is no URL, and a port that was just in use. The Hub in the
  // lambda is destroyed on return, so nothing listens on its port when the call is made.
  for (std::string url : {std::string("not a url"), fmt::format("http://127.0.0.1:{}", [] {
                            test_hub::Hub gone;
                            return gone.port();
                          }())}) {
    auto r = call("login_poll", {{"hubUrl", url}, {"loginId", "l"}}).last()["error"].get<std::string>();
    EXPECT_TRUE(r.starts_with("unreachable: ")) << r;
  }
  EXPECT_FALSE(std::filesystem::exists(config() / "settings.json"));
}

// The address and the token always name one Hub: a sign-in whose settings
// cannot be written leaves the earlier token in place.
TEST_F(SignIn, AFailedSettingsWritePutsTheEarlierTokenBack) {
  sign_in("tok-A", "https://hub-a.example");
  // A directory now sits where the settings file belongs, so writing the file must fail while the
  // keyring still works. That separates the two halves of storing a sign-in.
  std::filesystem::remove(config() / "settings.json");
  std::filesystem::create_directories(config() / "settings.json");
  hub_.script_polls({{{"state", "ok"}, {"token", "tok-B"}}});
  auto r = poll();
  ASSERT_TRUE(r.contains("error")) << r;
  EXPECT_EQ(hubtest::keyring_token(), "tok-A");
}

class SignOut : public HubTest {};

TEST_F(SignOut, EndsTheSessionAndForgetsTokenAndKeptCookies) {
  // Both values must end the current session, and each pass signs in anew because the one before
  // removed the token.
  for (bool everywhere : {true, false}) {
    sign_in();
    hub_.accept("tok-A");
    ASSERT_TRUE(platform::keyring::write(tessel_session::SERVICE, tessel_session::ACCOUNT, "c", "{}").has_value());
    // The Hub's record grows across calls; without this the second pass would also count the first
    // pass's logout.
    hub_.clear_requests();
    EXPECT_EQ(call("sign_out", {{"everywhere", everywhere}}).last(), Value({{"answer", nullptr}}));
    auto reqs = hub_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/auth/logout");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-A");
    EXPECT_EQ(reqs[0].json(), Value({{"everywhere", everywhere}}));
    EXPECT_EQ(hubtest::keyring_token(), std::nullopt);
    EXPECT_EQ(kept_cookies(), std::nullopt);
    // Only the credentials go. The address stays in the settings.
    EXPECT_TRUE(std::filesystem::exists(config() / "settings.json"));
    EXPECT_FALSE(hub_.accepts("tok-A"));
  }
}

TEST_F(SignOut, ARejectedTokenOrAnUnreachableHubSignsOutLocally) {
  sign_in("revoked");
  EXPECT_EQ(call("sign_out", {{"everywhere", false}}).last(), Value({{"answer", nullptr}}));
  EXPECT_EQ(hubtest::keyring_token(), std::nullopt);

  int port;
  {
    // The inner block ends this Hub before the sign-out, leaving a port number with no listener
    // behind it.
    test_hub::Hub gone;
    port = gone.port();
  }
  sign_in("tok-A", fmt::format("http://127.0.0.1:{}", port));
  ASSERT_TRUE(platform::keyring::write(tessel_session::SERVICE, tessel_session::ACCOUNT, "c", "{}").has_value());
  EXPECT_EQ(call("sign_out", {{"everywhere", false}}).last(), Value({{"answer", nullptr}}));
  EXPECT_EQ(hubtest::keyring_token(), std::nullopt);
  EXPECT_EQ(kept_cookies(), std::nullopt);
}

TEST_F(SignOut, AnyOtherHubErrorKeepsEverything) {
  sign_in();
  ASSERT_TRUE(platform::keyring::write(tessel_session::SERVICE, tessel_session::ACCOUNT, "c", "{}").has_value());
  // A 500 is neither a rejected token nor an unreachable Hub, so the session may still be alive.
  // Token and cookies therefore stay, and sign-out can be tried again.
  hub_.fail_next(1, 500, "try later");
  EXPECT_EQ(call("sign_out", {{"everywhere", false}}).last(), Value({{"error", "http 500: try later"}}));
  EXPECT_EQ(hubtest::keyring_token(), "tok-A");
  EXPECT_EQ(kept_cookies(), "{}");
}

TEST_F(SignOut, WithNothingStoredItStillClearsWithoutARequest) {
  ASSERT_TRUE(platform::keyring::write(tessel_session::SERVICE, tessel_session::ACCOUNT, "c", "{}").has_value());
  EXPECT_EQ(call("sign_out", {{"everywhere", true}}).last(), Value({{"answer", nullptr}}));
  // The first call had no settings; this one has an address but no token. Neither has a session to
  // end at the Hub. The cookies are checked after both calls, so the test doesn't tell which one
  // removed them.
  write_settings(hub_.url());
  EXPECT_EQ(call("sign_out", {{"everywhere", true}}).last(), Value({{"answer", nullptr}}));
  EXPECT_EQ(kept_cookies(), std::nullopt);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST(TesselSession, ClearDeletesTheItemAndForgetsTheLastSet) {
  if (!hubtest::have_keyring()) GTEST_SKIP() << "needs the session keyring";
  ASSERT_TRUE(platform::keyring::write(tessel_session::SERVICE, tessel_session::ACCOUNT, "c", "{}").has_value());
  {
    auto& last = tessel_session::LAST();
    // The guard lasts only to the end of this block, so clear() runs without this thread holding
    // the lock.
    auto g = last.lock.lock_anyway();
    last.cookies = std::vector<tessel_session::Kept>{{"sid", "v", "tessel.example", "/", true, true}};
  }
  tessel_session::clear();
  EXPECT_EQ(kept_cookies(), std::nullopt);
  EXPECT_FALSE(tessel_session::LAST().cookies.has_value());
  tessel_session::clear();  // a missing item is no failure
}

class Refresh : public HubTest {};

TEST_F(Refresh, RotatesTheStoredToken) {
  sign_in();
  EXPECT_EQ(call("refresh_token", Value::object()).last(), Value({{"answer", true}}));
  auto fresh = hubtest::keyring_token();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(*fresh, "tok-A");
  EXPECT_TRUE(hub_.accepts(*fresh));
  EXPECT_FALSE(hub_.accepts("tok-A"));
  auto r = hub_.requests().back();
  EXPECT_EQ(r.path, "/auth/refresh");
  // The refresh is authorized by the token it replaces, which the Hub stops accepting afterwards.
  EXPECT_EQ(r.header("authorization"), "Bearer tok-A");
  EXPECT_EQ(r.body, "");
}

TEST_F(Refresh, A409AnswersFalseAndAnAnswerWithoutTokenFails) {
  sign_in();
  // A 409 is an ordinary outcome, answered with false, while the other failures below become
  // errors.
  hub_.fail_next(1, 409, R"({"detail":"not yet"})");
  EXPECT_EQ(call("refresh_token", Value::object()).last(), Value({{"answer", false}}));
  hub_.answer("POST", "/auth/refresh", Reply::json(200, {{"token", 5}}));
  EXPECT_EQ(call("refresh_token", Value::object()).last(), Value({{"error", "refresh: no token in the answer"}}));
  // An empty body reads as null, so it ends in the same message as a token of the wrong type.
  hub_.answer("POST", "/auth/refresh", Reply{200, ""});
  EXPECT_EQ(call("refresh_token", Value::object()).last(), Value({{"error", "refresh: no token in the answer"}}));
  EXPECT_EQ(hubtest::keyring_token(), "tok-A");
  // Sign-out takes a rejected token as success; a refresh has to report it.
  hub_.answer("POST", "/auth/refresh", Reply{401, ""});
  EXPECT_EQ(call("refresh_token", Value::object()).last(), Value({{"error", "auth: the Hub rejected the token"}}));
}

TEST_F(Refresh, WithoutSettingsTheBuilderError) {
  EXPECT_EQ(call("refresh_token", Value::object()).last(), Value({{"error", "settings: not configured"}}));
}

// Two refreshes at once: the second waits for the first and rotates the token
// the first stored, so the stored token is the one the Hub accepts.
TEST_F(Refresh, OverlappingRefreshesRunOneAfterTheOther) {
  sign_in();
  // The pause keeps the first refresh in flight long enough for the second to start during it.
  hub_.refresh_pause(300ms);
  // The async policy matters: with the default one, both calls could be deferred to get() and run
  // in turn without overlapping.
  auto a = std::async(std::launch::async, [] { return hubtest::run("refresh_token", Value::object()); });
  auto b = std::async(std::launch::async, [] { return hubtest::run("refresh_token", Value::object()); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.result.has_value()) << ra.result.error();
  ASSERT_TRUE(rb.result.has_value()) << rb.result.error();
  EXPECT_EQ(*ra.result, true);
  EXPECT_EQ(*rb.result, true);
  auto stored = hubtest::keyring_token();
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(hub_.accepts(*stored)) << *stored;
  // The suffix shows that two rotations took place and that the later token is the one kept. Had
  // both calls sent "tok-A", the second would have used a token already replaced.
  EXPECT_EQ(*stored, "rotated-2");
}
