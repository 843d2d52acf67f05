#pragma once
// The platform window's diagnostic log, "tessel-window.log" in the logs
// folder: one line per note, "<unix seconds> <message>".
#include <string>
#include <string_view>

namespace tessel_window {

// Never fails; the write happens off the calling thread, in order.
void note(std::string_view message);
// The line a note writes at `seconds` (exposed for tests).
std::string log_line(long long seconds, std::string_view message);
// Waits until every note made so far is written (tests).
void flush_notes();

}  // namespace tessel_window
