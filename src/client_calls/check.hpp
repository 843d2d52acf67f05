#pragma once
// A folder's project checks (tests, lint, type checks): found from the
// nearest folder above each changed file, the agent's command or the folder's
// own project files, and run as one shell script with CI=1.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.hpp"
#include "procs/runner.hpp"
#include "toolkit/outcome.hpp"

namespace check {

using client_calls::Outcome;

// What a check run would run: the command line reported (and judged by the
// gate), the script run, the working folder reported, the source word.
struct Plan {
  std::string command, script, source;
  std::optional<std::string> cwd;
};

struct Entry {
  std::string folder;  // relative to the root, "/" between parts
  std::vector<std::string> checks;
};

struct NoEntries {};
struct NothingToRun {};

std::vector<Entry> nearest(const std::filesystem::path& root, const std::vector<std::string>& paths);
std::variant<NoEntries, NothingToRun, Plan> nearest_of(const std::filesystem::path& root, const platform::Value& args);
std::optional<std::vector<std::string>> named(std::string_view text);
std::vector<std::string> detect(const std::filesystem::path& folder);
std::string script(const std::vector<std::string>& commands);
std::string quote(std::string_view text);

// The plan of a call, or the reason word ("off", "none") when nothing runs.
std::variant<Plan, std::string> plan(const std::filesystem::path& root, const platform::Value& args, bool on);

// The command line check would report; none when nothing would run.
std::optional<std::string> planned(const std::filesystem::path& root, const platform::Value& args, bool on);

// Runs a plan the gate judged (the same script, even when files changed since).
commands::RunResult run_plan(const std::filesystem::path& root, const Plan& plan, const platform::Value& args,
                             const commands::Launcher& launcher, const commands::Sink& sink);

// The cmd.check tool: plans, then runs.
commands::RunResult check(const std::filesystem::path& root, const platform::Value& args, bool on,
                          const commands::Launcher& launcher, const commands::Sink& sink);

}  // namespace check
