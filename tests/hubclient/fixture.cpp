/*
 * Runs commands inside the test process and prepares the surroundings each Hub test starts from.
 * An in-process run hands the dispatcher a host whose channels all append to the same vectors
 * under one mutex, waits for the result, then copies out what was collected. The suite's set-up
 * points the config, state and home variables into a temporary folder, empties two keyring items,
 * then drops cached settings and resets the clocks. Commands run through the harness get the same
 * three folders as an explicit environment.
 */
#include "app/command_table.hpp"
#include "hubclient/fixture.hpp"

#include <fcntl.h>

#include <cstdlib>
#include <future>

#include "hub/settings.hpp"
#include "hub/timing.hpp"
#include "platform/keyring.hpp"
#include "tessel/session.hpp"

namespace hubtest {
namespace {

// Owns nothing: it writes through references into its host, so it is valid only while that host
// lives.
class Sink : public dispatch::Channel {
 public:
  Sink(std::mutex& m, std::vector<Value>& out, std::vector<std::size_t>& deliveries)
      : m_(m), out_(out), deliveries_(deliveries) {}
  void send(const Value& v) override {
    std::lock_guard g(m_);
    out_.push_back(v);
    deliveries_.push_back(1);
  }
  // A batch counts as one delivery: three texts add three messages but a single 3 to the
  // deliveries, where three send calls would add 1, 1, 1.
  void send_texts(std::vector<std::string> jsons) override {
    std::lock_guard g(m_);
    for (const auto& json : jsons) out_.push_back(Value::parse(json));
    deliveries_.push_back(jsons.size());
  }

 private:
  std::mutex& m_;
  std::vector<Value>& out_;
  std::vector<std::size_t>& deliveries_;
};

class TestHost : public dispatch::Host {
 public:
  // The channel id is ignored, so messages of different channels share one list in order of
  // arrival.
  dispatch::ChannelPtr channel(std::uint64_t) override { return std::make_shared<Sink>(m, messages, deliveries); }
  void emit(std::string_view, std::string_view, const Value&) override {}
  void present(std::string_view w) override {
    std::lock_guard g(m);
    presented.emplace_back(w);
  }
  std::mutex m;
  std::vector<Value> messages;
  std::vector<std::size_t> deliveries;
  std::vector<std::string> presented;
};

}  // namespace

Ran run(const std::string& name, const Value& args) {
  TestHost host;
  std::promise<dispatch::Result> done;
  bool known = dispatch::dispatch(app::table(), name, args, host, [&](dispatch::Result r) { done.set_value(std::move(r)); });
  EXPECT_TRUE(known) << name;
  Ran out;
  // Blocks until the callback has set the result, whichever thread it runs on.
  out.result = done.get_future().get();
  // Keeps a send from another thread out while the vectors are copied.
  std::lock_guard g(host.m);
  out.messages = host.messages;
  out.deliveries = host.deliveries;
  out.presented = host.presented;
  return out;
}

std::map<int, bool> open_fds() {
  std::map<int, bool> out;
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) fds.push_back(std::stoi(e.path().filename().string()));
  // The listing's own descriptor is among the numbers read, but it is closed by now, so fcntl
  // fails on it and it is left out.
  for (int fd : fds) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) out[fd] = flags & FD_CLOEXEC;
  }
  return out;
}

bool have_keyring() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

std::optional<std::string> keyring_token() {
  auto v = platform::keyring::read(hub::settings::SERVICE, hub::settings::ACCOUNT);
  EXPECT_TRUE(v.has_value()) << v.error();
  // A failed read is recorded as a test failure and then looks like an absent item: both give
  // nullopt.
  return v ? *v : std::nullopt;
}

void put_keyring_token(const std::string& token) {
  auto w = platform::keyring::write(hub::settings::SERVICE, hub::settings::ACCOUNT, "test", token);
  // A fatal assertion leaves only this helper; the calling test carries on after it.
  ASSERT_TRUE(w.has_value()) << w.error();
}

TimingGuard::~TimingGuard() { hub::timing() = hub::Timing{}; }

void HubTest::SetUp() {
  if (!have_keyring()) GTEST_SKIP() << "needs the session keyring: run inside scripts/with-session.sh";
  ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1);
  ::setenv("HOME", dir_.path().c_str(), 1);
  ASSERT_TRUE(platform::keyring::remove(hub::settings::SERVICE, hub::settings::ACCOUNT).has_value());
  ASSERT_TRUE(platform::keyring::remove(tessel_session::SERVICE, tessel_session::ACCOUNT).has_value());
  hub::settings::forget_cache();
  hub::timing() = hub::Timing{};
  hub_.accept("tok-A");
}

void HubTest::TearDown() {
  // googletest runs TearDown even after SetUp skipped, so the check is repeated here.
  if (!have_keyring()) return;
  (void)platform::keyring::remove(hub::settings::SERVICE, hub::settings::ACCOUNT);
  (void)platform::keyring::remove(tessel_session::SERVICE, tessel_session::ACCOUNT);
}

// Must name the same folders as SetUp, or in-process runs and harness runs would see different
// settings.
std::map<std::string, std::string> HubTest::env() const {
  return {{"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
          {"XDG_STATE_HOME", (dir_.path() / "state").string()},
          {"HOME", dir_.path().string()}};
}

testing_support::CallResult HubTest::call(const std::string& name, const Value& args) const {
  return testing_support::call(name, args, env());
}

void HubTest::write_settings(const std::string& url) {
  testing_support::write_file(config() / "settings.json", Value({{"hub_url", url}}).dump());
}

void HubTest::sign_in(const std::string& token, const std::string& url) {
  write_settings(url.empty() ? hub_.url() : url);
  put_keyring_token(token);
}

}  // namespace hubtest
