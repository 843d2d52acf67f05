#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/runtime.hpp"

// More long-lived streams than the Hub pool has threads must not hold up a
// plain Hub call behind them.
TEST(Runtime, LongStreamsLeaveTheHubPoolFree) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int started = 0, finished = 0;
  constexpr int STREAMS = 40;
  for (int i = 0; i < STREAMS; ++i)
    platform::runtime::post_thread([&] {
      std::unique_lock l(m);
      ++started;
      cv.notify_all();
      cv.wait(l, [&] { return release; });
      ++finished;
      cv.notify_all();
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
  // The streams use this frame's mutex and flag: they end before it goes.
  std::unique_lock l(m);
  EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return finished == STREAMS; }));
}

// Each lane marks its threads; blocking work on a task worker or the UI thread,
// and any pool thread waiting for another lane, end a test build at once.
TEST(Runtime, LanesAreCheckedWhereWorkRuns) {
  using platform::runtime::Lane;
  auto lane_of = [](void (*post)(std::function<void()>)) {
    std::promise<Lane> seen;
    post([&] { seen.set_value(platform::runtime::lane()); });
    return seen.get_future().get();
  };
  EXPECT_EQ(lane_of(platform::runtime::post_task), Lane::task);
  EXPECT_EQ(lane_of(platform::runtime::post_serial), Lane::serial);
  EXPECT_EQ(lane_of(platform::runtime::post_blocking), Lane::blocking);
  EXPECT_EQ(lane_of(platform::runtime::post_hub), Lane::hub);
  EXPECT_EQ(lane_of(platform::runtime::post_thread), Lane::stream);
  EXPECT_EQ(platform::runtime::lane(), Lane::other);

  // Allowed: blocking on the blocking, serial and Hub lanes, and waiting from a plain thread.
  EXPECT_EQ(platform::runtime::blocking([] {
              platform::runtime::may_block("a test read");
              return 7;
            }),
            7);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto on_task = [](std::function<void()> fn) {
    std::promise<void> done;
    platform::runtime::post_task([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  };
  EXPECT_DEATH(on_task([] { platform::runtime::may_block("a test read"); }),
               "lane check: a test read on the task lane; blocking work belongs on the blocking or Hub pool");
  EXPECT_DEATH(
      {
        platform::runtime::mark_main_thread();
        platform::runtime::may_block("a keyring read");
      },
      "lane check: a keyring read on the UI lane");
  EXPECT_DEATH(on_task([] { platform::runtime::blocking([] { return 1; }); }),
               "a pool thread never waits for another lane");
}
