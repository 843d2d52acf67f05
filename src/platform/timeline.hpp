#pragma once
// The launch timeline: launch.log in the log folder, replaced at every launch,
// one line per start-up step for the first 120 seconds.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace timeline {

// Takes the start instant (once per process) and notes "launch" without
// touching launch.log: a process that may turn out to be a second instance
// starts here, so it never truncates the log the running instance writes.
// Notes made until the log opens are held in memory.
void start_clock();
// Takes the start instant unless taken, then opens launch.log afresh and
// writes the notes held so far ("launch" first); a later call opens it afresh
// again and notes "launch".
void start();
void note(std::string_view message);
std::optional<std::string> page_step(std::string_view step);
// The line a note writes `elapsed` after start (exposed for tests).
std::string line(std::chrono::milliseconds elapsed, std::string_view message);
// Whether a note made `elapsed` after start is still written (exposed for tests).
bool in_window(std::chrono::nanoseconds elapsed);

class Span {
 public:
  explicit Span(std::string label);
  void end(std::string_view outcome) &&;

 private:
  std::string label_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace timeline
