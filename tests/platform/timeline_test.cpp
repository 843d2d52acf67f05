/*
 * Checks the launch log: the format of its lines, the time window it covers, and what reaches the
 * file before and after it is opened. start_clock() begins the timing without touching the file,
 * start() opens the log afresh, and note() and Span add entries. The timeline is state of the
 * whole process, so the test that needs an unused one runs in a child process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <thread>

#include "platform/text.hpp"
#include "platform/timeline.hpp"
#include "support/support.hpp"

namespace {

TEST(Timeline, LineFormat) {
  using std::chrono::milliseconds;
  // The milliseconds are padded to six characters, here four spaces and two digits, so the
  // messages line up.
  EXPECT_EQ(timeline::line(milliseconds(42), "launch"), "+    42ms launch\n");
  EXPECT_EQ(timeline::line(milliseconds(119900), "x"), "+119900ms x\n");
  EXPECT_EQ(timeline::line(milliseconds(0), "x"), "+     0ms x\n");
}

TEST(Timeline, OnlyTheFirst120SecondsAreWritten) {
  using namespace std::chrono;
  EXPECT_TRUE(timeline::in_window(nanoseconds(0)));
  EXPECT_TRUE(timeline::in_window(milliseconds(119900)));
  // The limit itself is still inside the window; one nanosecond more is outside.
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
  // The second start empties the file, so nothing but its own launch line may be left.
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
  // The folder and an older log are made by hand, as if another instance had written them, so any
  // write or truncation would show.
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
  // Compares just the first message, 7 characters with its newline, since more lines follow it.
  EXPECT_EQ(text.substr(text.find("ms ") + 3, 7), "launch\n") << text;
  EXPECT_NE(text.find("ms now primary\n"), std::string::npos) << text;
}

// The clock starts with the process, long before the log opens (only the
// primary instance opens it): "launch" keeps the time the clock started, and
// what was noted in between is written, in order, when the log opens.
void early_notes_then_open(const std::filesystem::path& log) {
  using namespace std::chrono;
  // Taken before the clock starts, so clock_taken can't come out smaller than the time of an early
  // entry.
  const auto begun = steady_clock::now();
  timeline::start_clock();
  timeline::note("before the log opened");
  timeline::Span("load_settings").end("ok");
  // Measured once the early entries are made, so it is an upper bound for their times.
  const auto clock_taken = duration_cast<milliseconds>(steady_clock::now() - begun).count();
  // The pause separates the two possible results: entries stamped when the log opens would read
  // 300 ms or more, while those that keep their own time stay within clock_taken.
  std::this_thread::sleep_for(milliseconds(300));
  // Has to be looked at before start(), which creates the file.
  const bool untouched = !std::filesystem::exists(log);
  timeline::start();
  timeline::note("after it opened");
  const auto text = testing_support::read_file(log);
  // Each line: "+", six characters of milliseconds, "ms ", the message.
  std::vector<std::pair<long, std::string>> lines;
  // The digits sit at positions 1 to 6 and the message starts at 10. The size check drops the
  // empty piece after the last newline, and stol skips the padding.
  for (auto l : platform::text::split(text, '\n'))
    if (l.size() > 10) lines.emplace_back(std::stol(std::string(l.substr(1, 6))), std::string(l.substr(10)));
  std::vector<std::string> messages;
  for (const auto& [ms, m] : lines) messages.push_back(m);
  // The count is tested before the elements, so a short log fails here without being indexed past
  // its end.
  const bool ok = untouched && lines.size() == 4 && messages[0] == "launch" && messages[1] == "before the log opened" &&
                  messages[2].starts_with("load_settings ") && messages[2].ends_with("ms ok") &&
                  messages[3] == "after it opened" &&
                  lines[0].first <= clock_taken && lines[1].first <= clock_taken && lines[2].first <= clock_taken &&
                  lines[3].first >= 300;
  if (!ok) std::fprintf(stderr, "log (untouched before start: %d, clock taken within %ld ms):\n%s", untouched,
                        static_cast<long>(clock_taken), text.c_str());
  // _Exit doesn't flush the standard streams, so the report is flushed by hand. The exit code is
  // what the parent checks.
  std::fflush(stderr);
  std::_Exit(ok ? 0 : 1);
}

TEST(Timeline, EarlyNotesKeepTheirTimesAndAreWrittenWhenTheLogOpens) {
  // The timeline is process-wide and starts once: a fresh process runs it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the threadsafe style the child runs this test body again from the top, so it makes its own
  // folder and sets its own environment before it reaches the call.
  testing_support::TempDir dir;
  ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  EXPECT_EXIT(early_notes_then_open(dir / "Pellora/launch.log"), testing::ExitedWithCode(0), "");
}

TEST(Timeline, PageSteps) {
  EXPECT_EQ(timeline::page_step("script started"), "page: script started");
  EXPECT_EQ(timeline::page_step(std::string(60, 'a')), "page: " + std::string(60, 'a'));
  // Refused are an empty step, one of 61 characters (60 pass above), and ones with a newline, a
  // semicolon or a non-ASCII letter. A newline would split one entry into two lines.
  for (std::string bad : {std::string(), std::string(61, 'a'), std::string("a\nb"), std::string("a;b"), std::string("caf\xC3\xA9")})
    EXPECT_EQ(timeline::page_step(bad), std::nullopt) << bad;
}

}  // namespace
