#pragma once
// Tool dispatch: runs one call that the gate allowed. It guards the folder's
// own settings files, runs the kinds this version has, and keeps a value
// under the size the Hub accepts.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "procs/runner.hpp"
#include "toolkit/outcome.hpp"

namespace changes {
class Journal;
}
namespace check {
struct Plan;
}

namespace client_calls {

inline constexpr std::size_t MAX_RESULT_CHARS = 16000;
inline constexpr std::string_view TOO_LARGE = "the result was too large to send: ask for less";
// The answer for what this version of the app does not run.
inline constexpr std::string_view NOT_YET = "not available yet in this app version";

// What the gate hands to a run.
struct Context {
  commands::Launcher launcher;
  commands::Sink out;  // streamed output
  std::string session;
  changes::Journal* journal = nullptr;  // the chat's change journal; none outside the folder
  bool check = true;                    // the folder's project checks are on
  const check::Plan* plan = nullptr;    // the checks the gate judged, for cmd.check
};

Outcome run_in(const std::filesystem::path& folder, std::string_view kind, const platform::Value& args,
               const Context& context);

// The kinds that have a body here, in the order they are looked up.
std::vector<std::string_view> routed_kinds();

}  // namespace client_calls
