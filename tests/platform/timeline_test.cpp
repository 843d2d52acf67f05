#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/timeline.hpp"
#include "support/support.hpp"

namespace {

TEST(Timeline, LineFormat) {
  using std::chrono::milliseconds;
  EXPECT_EQ(timeline::line(milliseconds(42), "launch"), "+    42ms launch\n");
  EXPECT_EQ(timeline::line(milliseconds(119900), "x"), "+119900ms x\n");
  EXPECT_EQ(timeline::line(milliseconds(0), "x"), "+     0ms x\n");
}

TEST(Timeline, OnlyTheFirst120SecondsAreWritten) {
  using namespace std::chrono;
  EXPECT_TRUE(timeline::in_window(nanoseconds(0)));
  EXPECT_TRUE(timeline::in_window(milliseconds(119900)));
  EXPECT_TRUE(timeline::in_window(seconds(120)));
  EXPECT_FALSE(timeline::in_window(seconds(120) + nanoseconds(1)));
  EXPECT_FALSE(timeline::in_window(milliseconds(120500)));
}

TEST(Timeline, EachStartReplacesTheLogAndBeginsWithLaunch) {
  testing_support::TempDir dir;
  ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  auto log = dir / "Pellora/launch.log";
  timeline::start();
  timeline::note("first run");
  timeline::Span("load_settings").end("ok");
  auto text = testing_support::read_file(log);
  EXPECT_TRUE(text.starts_with("+")) << text;
  EXPECT_NE(text.find("ms launch\n"), std::string::npos);
  EXPECT_NE(text.find("ms first run\n"), std::string::npos);
  EXPECT_NE(text.find("ms load_settings "), std::string::npos);
  EXPECT_NE(text.find("ms ok\n"), std::string::npos);
  timeline::start();
  text = testing_support::read_file(log);
  EXPECT_EQ(text.find("first run"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find("ms ") + 3), "launch\n");
}

// A process that may be a second instance takes only the clock: nothing is
// written or truncated until it opens the log as the primary instance.
TEST(Timeline, TheClockAloneLeavesTheLogAlone) {
  testing_support::TempDir dir;
  ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  auto log = dir / "Pellora/launch.log";
  std::filesystem::create_directories(log.parent_path());
  testing_support::write_file(log, "+     0ms launch\n+    12ms page: script started\n");
  timeline::start_clock();
  timeline::note("from a second instance");
  timeline::Span("load_settings").end("ok");
  EXPECT_EQ(testing_support::read_file(log), "+     0ms launch\n+    12ms page: script started\n");
  timeline::start();
  timeline::note("now primary");
  auto text = testing_support::read_file(log);
  EXPECT_TRUE(text.starts_with("+")) << text;
  EXPECT_EQ(text.substr(text.find("ms ") + 3, 7), "launch\n") << text;
  EXPECT_NE(text.find("ms now primary\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("second instance"), std::string::npos) << text;
}

TEST(Timeline, PageSteps) {
  EXPECT_EQ(timeline::page_step("script started"), "page: script started");
  EXPECT_EQ(timeline::page_step(std::string(60, 'a')), "page: " + std::string(60, 'a'));
  for (std::string bad : {std::string(), std::string(61, 'a'), std::string("a\nb"), std::string("a;b"), std::string("caf\xC3\xA9")})
    EXPECT_EQ(timeline::page_step(bad), std::nullopt) << bad;
}

}  // namespace
