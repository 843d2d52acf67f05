// Calls run side by side: in one process, through the real dispatcher, each
// client_call holds one blocking-pool thread and waits for nobody else.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <future>

#include "app/command_table.hpp"
#include "dispatch/dispatch.hpp"
#include "support/support.hpp"

using testing_support::TempDir;
namespace fs = std::filesystem;
using V = platform::Value;
using Clock = std::chrono::steady_clock;

namespace {

// Drops whatever a command streams, as these tests look only at final results and timing.
class Quiet : public dispatch::Channel {
 public:
  void send(const V&) override {}
};

// The least a host can do: it gives out a silent channel for any id and ignores events and
// presentation requests.
class QuietHost : public dispatch::Host {
 public:
  dispatch::ChannelPtr channel(std::uint64_t) override { return std::make_shared<Quiet>(); }
  void emit(std::string_view, std::string_view, const V&) override {}
  void present(std::string_view) override {}
};

QuietHost host;

// Turns the callback into a future. The promise is shared with the callback, because the answer
// may arrive after this function has returned.
std::future<dispatch::Result> start(const std::string& name, const V& args) {
  auto done = std::make_shared<std::promise<dispatch::Result>>();
  auto f = done->get_future();
  EXPECT_TRUE(dispatch::dispatch(app::table(), name, args, host, [done](dispatch::Result r) { done->set_value(std::move(r)); }));
  return f;
}

// Points the configuration and home folders into a temporary directory before any command is
// dispatched, so a run does not touch the user's own.
struct Chats {
  TempDir t;
  Chats() {
    ::setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
    ::setenv("HOME", (t / "home").c_str(), 1);
    ::setenv("PELLORA_HOME", (t / "home/.pellora").c_str(), 1);
  }
  // Waits for both commands, so the workspace is open and its mode set before the id is used.
  std::string open(const std::string& name, const std::string& mode) {
    fs::create_directories(t / "home" / name);
    auto r = start("workspaces_open", {{"path", (t / "home" / name).string()}}).get();
    EXPECT_TRUE(r) << r.error().dump();
    std::string id = (*r)["id"];
    EXPECT_TRUE(start("permissions_set_mode", {{"id", id}, {"mode", mode}}).get());
    return id;
  }
  static V call(const std::string& id, const std::string& kind, const V& args) {
    return {{"workspaceId", id}, {"sessionId", "s-" + id}, {"kind", kind}, {"args", args}, {"onOutput", "__CHANNEL__:1"}};
  }
};

}  // namespace

TEST(Concurrency, EightSleepsInOneChatTakeAboutOneSecond) {
  Chats s;
  std::string id = s.open("proj", "workspace");
  auto t0 = Clock::now();
  std::vector<std::future<dispatch::Result>> runs;
  // All eight are started before the first is waited for; waiting inside this loop would run them
  // one after another.
  for (int i = 0; i < 8; ++i) runs.push_back(start("client_call", Chats::call(id, "cmd.run", {{"command", "sleep 1"}})));
  for (auto& r : runs) {
    auto got = r.get();
    ASSERT_TRUE(got) << got.error().dump();
    EXPECT_EQ((*got)["value"]["exit_code"], 0) << got->dump();
  }
  auto took = std::chrono::duration<double>(Clock::now() - t0).count();
  // One after another they would need at least eight seconds, so 3.5 leaves room for a slow
  // machine and still tells the two apart.
  EXPECT_LT(took, 3.5) << "eight one-second calls took " << took << " s";
}

TEST(Concurrency, ASlowCallDoesNotHoldUpAnotherChat) {
  Chats s;
  std::string slow = s.open("slow", "workspace"), quick = s.open("quick", "workspace");
  auto t0 = Clock::now();
  auto long_run = start("client_call", Chats::call(slow, "cmd.run", {{"command", "sleep 3"}}));
  auto listed = start("client_call", Chats::call(quick, "fs.list", V::object())).get();
  auto took = std::chrono::duration<double>(Clock::now() - t0).count();
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["ok"], true);
  // Below the three seconds of the other chat's sleep, so a listing that had waited for it would
  // fail.
  EXPECT_LT(took, 2.0);
  // A zero wait only polls the future.
  EXPECT_EQ(long_run.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the slow call is still running";
  // Waits for the slow call, since a future made from a promise does not block when destroyed and
  // the call could outlast the temporary folder.
  EXPECT_TRUE(long_run.get());
}
