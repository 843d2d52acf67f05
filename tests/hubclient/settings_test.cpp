/*
 * Checks the two places the Hub's settings live: the address in a `settings.json` of at most 1
 * MiB, and the token in the session keyring behind a cache kept by the process. The first tests
 * call `settings::load`, `save` and `token` directly; later ones run the commands built on them
 * and compare the JSON they print. Saving goes in a fixed order: the Hub is asked first, then
 * token and address are stored, and a failed file write must leave the earlier token in place. The
 * last tests use the keyring layer alone and are skipped where no session keyring is present.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <set>

#include "platform/timeline.hpp"
#include "hub/settings.hpp"
#include "hubclient/fixture.hpp"
#include "platform/keyring.hpp"

using hubtest::HubTest;
using platform::Value;
using testing_support::read_file;
using testing_support::write_file;
namespace settings = hub::settings;

namespace {
// The URL read, or the error text marked as such.
std::optional<std::string> loaded(const std::filesystem::path& dir) {
  // `load` has three outcomes: an address, nothing configured, or an error. Folding the error into
  // the string lets one comparison tell them apart, so a failed read cannot pass for
  // `std::nullopt`.
  auto got = settings::load(dir);
  return got ? *got : std::optional<std::string>("error: " + got.error());
}
}  // namespace

TEST(SettingsFile, LoadReadsOnlyTheSettingsShape) {
  testing_support::TempDir dir;
  struct Case {
    const char* text;  // null: no file
    std::optional<std::string> url;
  };
  const std::string def(settings::DEFAULT_HUB_URL);
  const Case cases[] = {
      {R"({"hub_url": "https://hub.example/"})", "https://hub.example"},
      {R"({"hub_url": "https://hub.example/api///"})", "https://hub.example/api"},
      {R"({"hub_url": "https://hub.example", "theme": "dark"})", "https://hub.example"},
      {R"({"hub_url": "///"})", ""},
      {R"({"hub_url": "http://10.20.0.2:8470/"})", def},
      {R"({"hub_url": "http://192.168.50.2:8470"})", def},
      {R"({"hub_url": "http://192.168.50.2:8471"})", "http://192.168.50.2:8471"},
      {R"({"url": "https://hub.example"})", std::nullopt},
      {R"({"hub_url": 5})", std::nullopt},
      {R"(["https://hub.example"])", std::nullopt},
      {"{not json", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row starts without a file; otherwise the null row would read what the row before it
    // left.
    std::filesystem::remove(dir / "settings.json");
    if (c.text) write_file(dir / "settings.json", c.text);
    EXPECT_EQ(loaded(dir.path()), c.url) << (c.text ? c.text : "(no file)");
  }
}

TEST(SettingsFile, AFileOverTheCapIsAnErrorNotNotConfigured) {
  testing_support::TempDir dir;
  const std::string head = R"({"hub_url": "https://hub.example"})";
  // Spaces after the JSON keep it valid while bringing the file to exactly 1,048,576 bytes, which
  // still loads. The second write is one byte longer, so size alone decides between the two
  // results.
  write_file(dir / "settings.json", head + std::string((1 << 20) - head.size(), ' '));
  EXPECT_EQ(loaded(dir.path()), "https://hub.example");
  write_file(dir / "settings.json", head + std::string((1 << 20) - head.size() + 1, ' '));
  auto got = settings::load(dir.path());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "settings.json: too large");
}

TEST(SettingsFile, SaveWritesTheUrlAsGivenIntoANewFolder) {
  testing_support::TempDir dir;
  auto folder = dir / "a" / "b";
  // Neither `a` nor `a/b` exists yet, so `save` has to create both levels. The slash stays in the
  // file and is dropped only on loading.
  ASSERT_TRUE(settings::save(folder, "https://hub.example/").has_value());
  EXPECT_EQ(read_file(folder / "settings.json"), "{\n  \"hub_url\": \"https://hub.example/\"\n}");
  EXPECT_EQ(loaded(folder), "https://hub.example");
  // A directory in the place of the file makes the write fail without relying on permissions,
  // which would not stop a run as root.
  std::filesystem::create_directories(dir / "c" / "settings.json");
  EXPECT_FALSE(settings::save(dir / "c", "x").has_value());
}

class TokenStore : public HubTest {};

TEST_F(TokenStore, SetClearAndTheCacheAgainstTheRealKeyring) {
  EXPECT_EQ(settings::token(), std::nullopt);
  // A read that found nothing is remembered: another writer is not seen...
  hubtest::put_keyring_token("from-elsewhere");
  // Still absent although the item now exists: the answer comes from the cache, which remembers a
  // miss just as it does a token.
  EXPECT_EQ(settings::token(), std::nullopt);
  // ...until the token is set or cleared.
  ASSERT_TRUE(settings::set_token("tok-1").has_value());
  EXPECT_EQ(settings::token(), "tok-1");
  // `settings::token()` may answer from its cache, so the keyring itself is asked too. Without
  // this a `set_token` that changed only the cache would pass.
  EXPECT_EQ(hubtest::keyring_token(), "tok-1");
  ASSERT_TRUE(settings::clear_token().has_value());
  EXPECT_EQ(settings::token(), std::nullopt);
  EXPECT_EQ(hubtest::keyring_token(), std::nullopt);
  // Clearing a missing item is no error.
  EXPECT_TRUE(settings::clear_token().has_value());
  hubtest::put_keyring_token("later");
  // Dropping the cache makes the next `token()` ask the keyring, so a change from outside is seen
  // without setting or clearing anything here.
  settings::forget_cache();
  EXPECT_EQ(settings::token(), "later");
}

// A bus address where nothing listens: a failure of the keyring layer, which
// reads as "no token" and fails every write. Run as its own process, since a
// process keeps its keyring connection once made.
TEST_F(TokenStore, WithoutAKeyringTheTokenIsAbsentAndWritesFail) {
  // Only the child processes get this address; the test's own environment and keyring connection
  // stay as they are.
  auto no_bus = env();
  no_bus["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_.path() / "no-bus").string();
  write_settings(hub_.url());
  EXPECT_EQ(testing_support::call("load_settings", Value::object(), no_bus).last()["answer"]["has_token"], false);
  // The error starts with `keyring: `, so the Hub's check had passed and the failure came from
  // storing the token. Reading treats the same broken bus as an absent token, but a write must not
  // seem to succeed.
  auto r = testing_support::call("save_settings", {{"hubUrl", hub_.url()}, {"token", "tok-A"}}, no_bus);
  ASSERT_TRUE(r.last()["error"].is_string()) << r.last();
  EXPECT_TRUE(r.last()["error"].get<std::string>().starts_with("keyring: ")) << r.last();
  r = testing_support::call("send_turn", {{"sessionId", "s"}, {"body", Value::object()}, {"onEvent", "__CHANNEL__:1"}}, no_bus);
  EXPECT_EQ(r.last(), Value({{"error", "settings: no token in the keyring"}}));
  // Only turn requests are counted, because the save just before has already sent its checks to
  // this Hub.
  EXPECT_EQ(hub_.requests_to("/sessions/").size(), 0u);
}

// A bus that takes the connection and never says a word, as a hung keyring
// daemon does: each call is given up after its time, so Connect answers
// rather than wait for good. (`timeout` ends a call that would hang.)
TEST_F(TokenStore, AKeyringThatNeverAnswersIsGivenUp) {
  auto path = dir_.path() / "silent-bus";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because `strcpy` also writes the terminating null and does not check the size
  // of `sun_path`.
  ASSERT_LT(path.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing calls `accept`: the kernel completes connections into the backlog by itself, so a
  // client connects and sends, then waits for a reply that does not come.
  ASSERT_EQ(listen(fd, 16), 0);
  auto silent = env();
  silent["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + path.string();
  write_settings(hub_.url());
  const std::vector<std::string> bounded = {"timeout", "60"};
  auto r = testing_support::call("load_settings", Value::object(), silent, bounded);
  // A read that runs out of time gives `has_token` false and still returns the address, whereas
  // the write below reports the timeout as its error.
  EXPECT_EQ(r.last(), Value({{"answer", {{"hub_url", hub_.url()}, {"has_token", false}}}})) << r.stderr_text;
  r = testing_support::call("save_settings", {{"hubUrl", hub_.url()}, {"token", "tok-A"}}, silent, bounded);
  EXPECT_EQ(r.last(), Value({{"error", "keyring: no answer within 10 s"}})) << r.stderr_text;
  // The socket has to stay open until both commands are done. Closed earlier, connections would be
  // refused at once, which is the case of the test before.
  close(fd);
}

class LoadSettings : public HubTest {};

TEST_F(LoadSettings, AnswersTheUrlAndWhetherATokenIsKept) {
  EXPECT_EQ(call("load_settings", Value::object()).last(), Value({{"answer", nullptr}}));
  // Broken JSON gives the same null answer as no file at all, so the user is asked to connect
  // again instead of meeting an error.
  testing_support::write_file(config() / "settings.json", "{broken");
  EXPECT_EQ(call("load_settings", Value::object()).last(), Value({{"answer", nullptr}}));
  write_settings("https://hub.example/");
  EXPECT_EQ(call("load_settings", Value::object()).last().dump(),
            R"({"answer":{"hub_url":"https://hub.example","has_token":false}})");
  hubtest::put_keyring_token("secret-token");
  auto r = call("load_settings", Value::object());
  EXPECT_EQ(r.last().dump(), R"({"answer":{"hub_url":"https://hub.example","has_token":true}})");
  // A single line of output, and the token is not in it: the caller learns only that one is kept.
  EXPECT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.last().dump().find("secret-token"), std::string::npos);
}

TEST_F(LoadSettings, AFileOverTheCapIsReportedByEveryReader) {
  write_settings(hub_.url());
  // The padding alone is as long as the cap, so the JSON in front of it takes the file over.
  // `send_turn` must then report the size too, not claim that nothing is configured, and must stop
  // before any request.
  testing_support::write_file(config() / "settings.json", read_file(config() / "settings.json") + std::string(1 << 20, ' '));
  EXPECT_EQ(call("load_settings", Value::object()).last(), Value({{"error", "settings.json: too large"}}));
  auto r = call("send_turn", {{"sessionId", "s"}, {"body", Value::object()}, {"onEvent", "__CHANNEL__:1"}});
  EXPECT_EQ(r.last(), Value({{"error", "settings.json: too large"}}));
  EXPECT_EQ(hub_.requests().size(), 0u);
}

TEST_F(LoadSettings, TimelineNotes) {
  timeline::start();
  // Picks the words after the duration from each `load_settings` line, in log order. The
  // milliseconds are matched but not compared, since they differ from run to run.
  auto note_of = [&] {
    std::string log = read_file(logs() / "launch.log");
    std::smatch m;
    static const std::regex line(R"(load_settings \d+ms ([a-z ]+)\n)");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
    return out;
  };
  hubtest::run("load_settings", Value::object());
  write_settings("https://hub.example");
  hubtest::run("load_settings", Value::object());
  hubtest::put_keyring_token("t");
  // `hubtest::run` works in this process, so the miss of the second run is still cached. Without
  // this call the third run would note `no token` again.
  hub::settings::forget_cache();
  hubtest::run("load_settings", Value::object());
  EXPECT_EQ(note_of(), (std::vector<std::string>{"not configured", "no token", "token"}));
}

class SaveSettings : public HubTest {};

TEST_F(SaveSettings, VerifiesThenStoresTokenAndUrlAsTyped) {
  // The typed slash is kept in the file but must not reach the requests, whose first path is
  // `/health` and not `//health`.
  auto r = call("save_settings", {{"hubUrl", hub_.url() + "/"}, {"token", "tok-A"}});
  EXPECT_EQ(r.last(), Value({{"answer", nullptr}}));
  EXPECT_EQ(hubtest::keyring_token(), "tok-A");
  EXPECT_EQ(read_file(config() / "settings.json"), "{\n  \"hub_url\": \"" + hub_.url() + "/\"\n}");
  EXPECT_EQ(call("load_settings", Value::object()).last()["answer"]["hub_url"], hub_.url());
  auto reqs = hub_.requests();
  // Two requests in all: `/health`, then one that carries the token. The `load_settings` call
  // above adds none, as it does not contact the Hub.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/health");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer tok-A");
}

TEST_F(SaveSettings, AFailedCheckStoresNothing) {
  // The first save fails on the token and the second on `/health`, though its token is good.
  // Keyring and file are looked at after both, so neither failure may have stored a part.
  EXPECT_EQ(call("save_settings", {{"hubUrl", hub_.url()}, {"token", "wrong"}}).last(),
            Value({{"error", "auth: the Hub rejected the token"}}));
  hub_.answer("GET", "/health", test_hub::Reply{404, ""});
  EXPECT_EQ(call("save_settings", {{"hubUrl", hub_.url()}, {"token", "tok-A"}}).last(),
            Value({{"error", "not_found: /health"}}));
  EXPECT_EQ(hubtest::keyring_token(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(config() / "settings.json"));
}

// The address and the token always name one Hub: when the settings cannot be
// written, the token of the Hub before stays.
TEST_F(SaveSettings, AFailedSettingsWritePutsTheEarlierTokenBack) {
  // The second Hub accepts `tok-B`, so the check passes and the save fails only at the file, where
  // a directory is in the way.
  test_hub::Hub other;
  other.accept("tok-B");
  sign_in("tok-A");
  std::filesystem::remove(config() / "settings.json");
  std::filesystem::create_directories(config() / "settings.json");
  auto r = call("save_settings", {{"hubUrl", other.url()}, {"token", "tok-B"}});
  ASSERT_TRUE(r.last().contains("error")) << r.last();
  EXPECT_EQ(hubtest::keyring_token(), "tok-A");

  // Now there is no earlier token to put back: undoing the save must leave the keyring empty, not
  // holding `tok-B`.
  ASSERT_TRUE(platform::keyring::remove(settings::SERVICE, settings::ACCOUNT).has_value());
  r = call("save_settings", {{"hubUrl", other.url()}, {"token", "tok-B"}});
  ASSERT_TRUE(r.last().contains("error")) << r.last();
  EXPECT_EQ(hubtest::keyring_token(), std::nullopt);
}


TEST(Keyring, ItsConnectionIsNotInheritedByChildren) {
  if (!hubtest::have_keyring()) GTEST_SKIP() << "needs the session keyring";
  // Only descriptors that appear after this snapshot are judged, since those already open may
  // belong to the test process itself.
  auto before = hubtest::open_fds();
  ASSERT_TRUE(platform::keyring::read("pellora-test", "none").has_value());
  for (auto [fd, cloexec] : hubtest::open_fds()) {
    if (!before.contains(fd)) {
      EXPECT_TRUE(cloexec) << "descriptor " << fd;
    }
  }
}

TEST(Keyring, ItemsAreFoundByServiceAndAccount) {
  if (!hubtest::have_keyring()) GTEST_SKIP() << "needs the session keyring";
  namespace kr = platform::keyring;
  // Clears what an interrupted run may have left. Removing a missing item succeeds, so this works
  // on a fresh keyring as well.
  ASSERT_TRUE(kr::remove("pellora-test", "a").has_value());
  ASSERT_TRUE(kr::remove("pellora-test", "b").has_value());
  // The outer result tells whether the keyring answered and the inner optional whether the item
  // exists, so `.value()` followed by nullopt means a good answer of "no such item".
  EXPECT_EQ(kr::read("pellora-test", "a").value(), std::nullopt);
  ASSERT_TRUE(kr::write("pellora-test", "a", "A", "one").has_value());
  ASSERT_TRUE(kr::write("pellora-test", "b", "B", "two \xC3\xA9").has_value());
  // A second write to the same service and account replaces the value instead of adding an item,
  // and `b`, under the same service, keeps its own value through this and the removal below.
  ASSERT_TRUE(kr::write("pellora-test", "a", "A", "three").has_value());
  EXPECT_EQ(kr::read("pellora-test", "a").value(), "three");
  EXPECT_EQ(kr::read("pellora-test", "b").value(), "two \xC3\xA9");
  ASSERT_TRUE(kr::remove("pellora-test", "a").has_value());
  EXPECT_EQ(kr::read("pellora-test", "a").value(), std::nullopt);
  EXPECT_EQ(kr::read("pellora-test", "b").value(), "two \xC3\xA9");
  ASSERT_TRUE(kr::remove("pellora-test", "b").has_value());
}
