#pragma once
// Shared set-up of the Hub client tests: a stand-in Hub, fresh folders, the
// session keyring emptied of the program's items, and commands run either
// through the harness (a real process) or in this process (for the test seams
// and the window hand-over).
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/dispatch.hpp"
#include "hub/stand_in.hpp"
#include "support/support.hpp"

namespace hubtest {

using platform::Value;

// A command run in this process.
struct Ran {
  std::vector<Value> messages;  // every channel message, in order
  std::vector<std::size_t> deliveries;  // how many messages each hand-off to a channel carried
  dispatch::Result result;
  std::vector<std::string> presented;  // windows brought forward
};
Ran run(const std::string& name, const Value& args);

// The keyring item of the Hub token as another process sees it.
std::optional<std::string> keyring_token();
void put_keyring_token(const std::string& token);
bool have_keyring();
// Every open descriptor of this process and whether it is close-on-exec.
std::map<int, bool> open_fds();

// Puts the Hub clocks back at the end of a test that scaled them.
struct TimingGuard {
  ~TimingGuard();
};

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path config() const { return dir_.path() / "config" / "ai.vantorel.pellora"; }
  std::filesystem::path logs() const { return dir_.path() / "state" / "Pellora"; }
  std::map<std::string, std::string> env() const;
  testing_support::CallResult call(const std::string& name, const Value& args) const;
  // settings.json naming the stand-in Hub (or `url`), and the token in the keyring.
  void sign_in(const std::string& token = "tok-A", const std::string& url = "");
  void write_settings(const std::string& url);

  testing_support::TempDir dir_;
  test_hub::Hub hub_;
};

}  // namespace hubtest
