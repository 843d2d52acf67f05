#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/command_table.hpp"
#include "dispatch/dispatch.hpp"
#include "platform/runtime.hpp"

// More long-lived streams than the Hub pool has threads must not hold up a
// plain Hub call behind them.
TEST(Runtime, LongStreamsLeaveTheHubPoolFree) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int started = 0;
  constexpr int STREAMS = 40;
  for (int i = 0; i < STREAMS; ++i)
    platform::runtime::post_thread([&] {
      std::unique_lock l(m);
      ++started;
      cv.notify_all();
      cv.wait(l, [&] { return release; });
    });
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return started == STREAMS; }));
  }
  std::promise<int> answered;
  platform::runtime::post_hub([&] { answered.set_value(42); });
  auto fut = answered.get_future();
  EXPECT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(fut.get(), 42);
}

TEST(Runtime, ChatTurnsFollowTheirStreamsOnThreadsOfTheirOwn) {
  for (const char* name : {"send_turn", "attach_turn"}) {
    const auto* cmd = app::table().find(name);
    ASSERT_NE(cmd, nullptr) << name;
    EXPECT_EQ(cmd->runs, dispatch::Runs::stream) << name;
  }
}
