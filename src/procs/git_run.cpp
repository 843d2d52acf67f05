/*
 * Runs git as a child process through commands::stream and hands back its output or a failure.
 * git_run() builds the command, collects both outputs through a sink and reports only a failed
 * start or a timeout as an error. git() builds on it and also turns an unsuccessful git into an
 * error message.
 */
#include "procs/git_run.hpp"

#include <fmt/format.h>

#include "procs/runner.hpp"

namespace client_calls {
namespace {

constexpr std::size_t OUT_CAP = 4194304, ERR_CAP = 65536;
constexpr std::string_view NOT_STARTED = "the command couldn't start: ";

// Text past the cap is dropped without a mark: with 10 bytes of room left, a 25-byte chunk adds
// its first 10.
void take(std::string& into, std::string_view text, std::size_t cap) {
  if (into.size() < cap) into.append(text.substr(0, cap - into.size()));
}

}  // namespace

std::expected<GitResult, Outcome> git_run(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                          unsigned limit_s, const GitEnv& env) {
  commands::Command c;
  c.program = "git";
  c.args = {"-C", folder.string(), "-c", "core.fsmonitor=false", "-c", "core.quotepath=off", "-c", "color.ui=false"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.set("GIT_OPTIONAL_LOCKS", "0");
  c.set("GIT_TERMINAL_PROMPT", "0");
  // Keeps git's messages in English, which git() below relies on when it searches for "not a git
  // repository".
  c.set("LC_ALL", "C");
  for (const auto& [name, value] : env) c.set(name, value);
  GitResult result;
  auto sink = [&](std::string_view stream, std::string_view text) {
    if (stream == "stdout") take(result.out, text, OUT_CAP);
    else take(result.err, text, ERR_CAP);
  };
  auto ran = commands::stream(c, limit_s, sink);
  if (!ran) {
    auto message = ran.error().message();
    if (message.starts_with(NOT_STARTED)) message = "git is not available: " + message.substr(NOT_STARTED.size());
    return std::unexpected(Outcome::failure(message));
  }
  if (ran->timed_out) return std::unexpected(Outcome::failure(fmt::format("git took more than {} s", limit_s)));
  // A git that failed is still a value here, so callers must look at success; death by a signal
  // counts as failure.
  result.success = ran->exited && ran->code == 0;
  return result;
}

std::expected<std::string, Outcome> git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  auto ran = git_run(folder, args, GIT_LIMIT_S);
  if (!ran) return std::unexpected(ran.error());
  if (ran->success) return std::move(ran->out);
  if (ran->err.find("not a git repository") != std::string::npos)
    return std::unexpected(Outcome::failure("the folder is not a git repository"));
  return std::unexpected(Outcome::failure("git: " + cut(ran->err, 300)));
}

}  // namespace client_calls
