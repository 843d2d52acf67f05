/*
 * Checks the launch log: how a line is laid out, that a new start empties the file, and which step
 * texts from the page are accepted. The file test sets the state folder before it calls start,
 * which opens the log there.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/timeline.hpp"
#include "support/support.hpp"

namespace {

TEST(Timeline, LineFormat) {
  using std::chrono::milliseconds;
  // The number is right-aligned in six columns: 42 gets four spaces, 119900 gets none.
  EXPECT_EQ(timeline::line(milliseconds(42), "launch"), "+    42ms launch\n");
  EXPECT_EQ(timeline::line(milliseconds(119900), "x"), "+119900ms x\n");
  EXPECT_EQ(timeline::line(milliseconds(0), "x"), "+     0ms x\n");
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
  // Takes everything after the first "ms " to the end of the file, so it also proves that launch
  // is the one line left.
  EXPECT_EQ(text.substr(text.find("ms ") + 3), "launch\n");
}

TEST(Timeline, PageSteps) {
  EXPECT_EQ(timeline::page_step("script started"), "page: script started");
  EXPECT_EQ(timeline::page_step(std::string(60, 'a')), "page: " + std::string(60, 'a'));
  // Refused are an empty step, one character over the limit of 60, a line break, which would start
  // a line of its own in the log, a semicolon, and letters outside ASCII.
  for (std::string bad : {std::string(), std::string(61, 'a'), std::string("a\nb"), std::string("a;b"), std::string("caf\xC3\xA9")})
    EXPECT_EQ(timeline::page_step(bad), std::nullopt) << bad;
}

}  // namespace
