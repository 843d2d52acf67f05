/*
 * Follows login cookies from a window's cookie store into the keyring and back. save reads the
 * store, keeps the session cookies of accepted domains and writes them as a JSON stash if they
 * changed; restore reads that stash, checks its age and puts the cookies into a window. Besides
 * the keyring entry, the session code remembers the last set it saw, and that decides whether save
 * writes. Both outlive a single test, so the keyring tests use a fixture that clears before and
 * after.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/keyring.hpp"
#include "tessel/fake_webview.hpp"
#include "tessel/session.hpp"

namespace {

using tessel_session::Kept;
using tessel_window::Cookie;

// The defaults make a session cookie, with neither an expiry nor a max age; setting either flag
// makes one that must not be kept.
Cookie cookie(std::string name, std::optional<std::string> domain, bool expires = false, bool max_age = false) {
  Cookie c;
  c.name = std::move(name);
  c.value = "v-" + c.name;
  c.domain = std::move(domain);
  c.path = "/";
  c.expires = expires;
  c.max_age = max_age;
  c.secure = true;
  c.http_only = true;
  return c;
}

// An empty result means that the keyring has no entry. A failed read throws from value() and so
// fails the test.
std::optional<std::string> stash() { return platform::keyring::read(tessel_session::SERVICE, tessel_session::ACCOUNT).value(); }
void put_stash(const std::string& text) {
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_TRUE(platform::keyring::write(tessel_session::SERVICE, tessel_session::ACCOUNT, "test", text));
}
std::uint64_t now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(TesselSession, OnlySessionCookiesOfTheTrustedDomainsAreKept) {
  auto kept = tessel_session::session_only({cookie("z", ".vantorel.com"), cookie("a", "tessel.vantorel.com"),
                                            cookie("m", "..vantorel.com"), cookie("exp", ".vantorel.com", true),
                                            cookie("age", ".vantorel.com", false, true), cookie("near", "evilvantorel.com"),
                                            cookie("other", "example.com"), cookie("none", std::nullopt),
                                            cookie("w", "api.workos.com"), cookie("b", ".vantorel.com")});
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& k : kept) got.emplace_back(*k.domain, k.name);
  // One leading dot is dropped, so "..vantorel.com" keeps one and sorts first. The order is by
  // domain and then name, which puts b before z although z came in first. A stable order lets
  // equal sets compare as equal.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{".vantorel.com", "m"},
                                                                   {"api.workos.com", "w"},
                                                                   {"tessel.vantorel.com", "a"},
                                                                   {"vantorel.com", "b"},
                                                                   {"vantorel.com", "z"}}));
}

TEST(TesselSession, StashFormatAndReading) {
  Kept k{"sid", "1", "vantorel.com", std::nullopt, true, false};
  // The exact text is compared: field order is fixed and a missing path is written as null.
  EXPECT_EQ(tessel_session::stash_json(5, {k}),
            R"({"saved_at":5,"cookies":[{"name":"sid","value":"1","domain":"vantorel.com","path":null,"secure":true,"http_only":false}]})");
  // Unknown keys are skipped, and a domain that isn't there reads as none.
  auto extra = tessel_session::read_stash(
      R"({"saved_at":5,"x":1,"cookies":[{"name":"sid","value":"1","secure":true,"http_only":false,"more":2}]})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->cookies[0].domain, std::nullopt);
  // A cookie without its secure flag makes the whole stash unreadable, as does a missing saved_at
  // below.
  EXPECT_FALSE(tessel_session::read_stash(R"({"saved_at":5,"cookies":[{"name":"sid","value":"1","http_only":false}]})"));
  EXPECT_FALSE(tessel_session::read_stash(R"({"cookies":[]})"));
  EXPECT_FALSE(tessel_session::read_stash("not json"));
}

TEST(TesselSession, DomainCookiesComeBackDomainWide) {
  // The stash drops the leading dot; a dot-less domain would be host-only in
  // the cookie store and never reach the platform's other hosts.
  auto c = tessel_session::restored(Kept{"sid", "1", "vantorel.com", std::nullopt, true, true});
  EXPECT_EQ(c.domain, ".vantorel.com");
  // A stash without a path gives "/", and the cookie stays a session cookie.
  EXPECT_EQ(c.path, "/");
  EXPECT_FALSE(c.expires || c.max_age);
  // A cookie saved without a domain gets none on the way back.
  EXPECT_EQ(tessel_session::restored(Kept{"sid", "1", std::nullopt, "/x", false, false}).domain, std::nullopt);
}

class TesselSessionKeyring : public ::testing::Test {
 protected:
  void SetUp() override { tessel_session::clear(); }
  void TearDown() override { tessel_session::clear(); }
};

TEST_F(TesselSessionKeyring, SaveWritesOnceRestoreBringsThemBack) {
  tessel_test::FakeWebview window;
  window.jar = {cookie("sid", ".vantorel.com"), cookie("keep", ".vantorel.com", true)};
  EXPECT_EQ(tessel_session::save(window), std::vector<std::string>{"sid"});
  auto first = stash();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("domain":"vantorel.com")"), std::string::npos);
  // Unchanged cookies: nothing is written again.
  put_stash("marker");
  EXPECT_TRUE(tessel_session::save(window).empty());
  EXPECT_EQ(stash(), "marker");
  // Puts the real stash back, since the restore below reads it from the keyring.
  put_stash(*first);

  tessel_test::FakeWebview fresh;
  // The count is 1 because the cookie named keep has an expiry and was never stashed.
  EXPECT_EQ(tessel_session::restore(fresh), 1);
  ASSERT_EQ(fresh.jar.size(), 1u);
  EXPECT_EQ(fresh.jar[0].name, "sid");
  EXPECT_EQ(fresh.jar[0].domain, ".vantorel.com");
  // After a restore the same cookies write nothing.
  EXPECT_TRUE(tessel_session::save(fresh).empty());

  tessel_session::clear();
  EXPECT_EQ(stash(), std::nullopt);
  tessel_test::FakeWebview after;
  EXPECT_EQ(tessel_session::restore(after), 0);
}

TEST_F(TesselSessionKeyring, StashesOlderThanSevenDaysAreNotRestored) {
  Kept k{"sid", "1", "vantorel.com", std::nullopt, true, true};
  // Seven days are 604,800 seconds. This stash is 604,795 seconds old, which leaves five seconds
  // for the test to reach restore before the limit.
  put_stash(tessel_session::stash_json(now() - 604'800 + 5, {k}));
  tessel_test::FakeWebview a;
  EXPECT_EQ(tessel_session::restore(a), 1);
  // One second past the limit needs no slack, as time passing only makes the stash older.
  put_stash(tessel_session::stash_json(now() - 604'801, {k}));
  tessel_test::FakeWebview b;
  EXPECT_EQ(tessel_session::restore(b), 0);
  // LAST is now empty, so a save with the same cookie writes a fresh stash.
  b.jar = {cookie("sid", ".vantorel.com")};
  EXPECT_EQ(tessel_session::save(b), std::vector<std::string>{"sid"});
  auto saved = tessel_session::read_stash(*stash());
  ASSERT_TRUE(saved);
  // The new stash carries the current time, give or take a minute, and not the old one's.
  EXPECT_GE(saved->saved_at + 60, now());
  put_stash(R"({"saved_at":1,"cookies":[{"name":"sid","value":"1","http_only":false}]})");
  tessel_test::FakeWebview c;
  // A stash this old, and with no secure flag, gives a count of 0 and not an error.
  EXPECT_EQ(tessel_session::restore(c), 0);
}

// A store whose reads answer the cookies of the moment they were read, the
// first read slowly: two saves racing must not leave the older set behind.
struct SlowFirstRead : tessel_test::FakeWebview {
  // Atomic because both saving threads may read at the same time.
  std::atomic<int> reads{0};
  std::expected<std::vector<Cookie>, std::string> cookies() override {
    // The copy is taken before the sleep, so the slow reader holds the old set while the jar
    // changes under it.
    auto got = FakeWebview::cookies();
    if (reads++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return got;
  }
};

TEST_F(TesselSessionKeyring, ConcurrentSavesNeverLeaveAnOlderSet) {
  SlowFirstRead window;
  window.jar = {cookie("old", ".vantorel.com")};
  std::thread first([&] { tessel_session::save(window); });
  // Gives the first thread time to copy the jar and fall asleep. It then holds "old" until about
  // 300 ms, while the jar changes and the second save starts at about 50 ms. If the saves could
  // overlap, the second would write "new" and the first would then overwrite it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    // The jar is shared with the first thread. The lock must be released before the joins, since
    // cookies() takes it too.
    std::lock_guard g(window.lock);
    window.jar = {cookie("new", ".vantorel.com")};
  }
  std::thread second([&] { tessel_session::save(window); });
  first.join();
  second.join();
  auto saved = tessel_session::read_stash(*stash());
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->cookies.size(), 1u);
  EXPECT_EQ(saved->cookies[0].name, "new");
}

TEST_F(TesselSessionKeyring, FailuresAreQuiet) {
  tessel_test::FakeWebview window;
  window.cookies_fail = true;
  // A store that can't be read gives an empty list, the same result as having nothing to save.
  EXPECT_TRUE(tessel_session::save(window).empty());
  window.cookies_fail = false;
  EXPECT_TRUE(tessel_session::save(window).empty());  // no session cookies: nothing written
  EXPECT_EQ(stash(), std::nullopt);
}

}  // namespace
