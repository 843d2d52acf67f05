#pragma once
// Shell command lines run for the agent: how a line is launched (inside the
// folder's sandbox, in a free login shell, or not at all), its streamed and
// capped output, its time limit, and the run result.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/outcome.hpp"
#include "platform/json.hpp"
#include "platform/words.hpp"
#include "procs/spawn.hpp"

namespace commands {

// How one command line is launched.
struct Launcher {
  struct Sandboxed {
    std::string program;            // the sandbox program
    std::vector<std::string> open;  // secret-file patterns the user opened
    bool approved = false;          // the user said yes to this run
    bool operator==(const Sandboxed&) const = default;
  };
  struct Unavailable {
    std::string message;
    bool operator==(const Unavailable&) const = default;
  };
  struct Free {
    bool operator==(const Free&) const = default;
  };
  // The launcher kind of a build for another system.
  struct Other {
    bool operator==(const Other&) const = default;
  };

  std::variant<Sandboxed, Unavailable, Free, Other> form;

  // Sandboxed when the sandbox program is on PATH and a probe run of it
  // succeeded (cached per program), else Unavailable.
  static Launcher platform();
  // The Sandboxed form with `open` replaced; other forms unchanged.
  static Launcher opening(Launcher launcher, std::vector<std::string> open);

  bool sandboxed() const { return std::holds_alternative<Sandboxed>(form); }
  bool operator==(const Launcher&) const = default;
};

inline constexpr std::string_view NO_SANDBOX = "commands run only in the sandbox, which this computer doesn't have";
static_assert(NO_SANDBOX.find(platform::words::THE_SANDBOX) != std::string_view::npos);

// Receives each chunk of output as it arrives: ("stdout" or "stderr", text).
using Sink = std::function<void(std::string_view stream, std::string_view text)>;
using ExtraEnv = std::vector<std::pair<std::string, std::string>>;

// The unsandboxed shell of a line: a zsh login shell where zsh exists, else sh.
Command free_shell(std::string_view line);

// The line inside the folder's sandbox.
std::expected<Command, std::string> sandboxed_shell(const std::string& program, const std::filesystem::path& folder,
                                                    std::string_view line, bool approved,
                                                    const std::vector<std::string>& open);

struct Streamed {
  std::string stdout_text, stderr_text;
  bool exited = false;  // ended by exiting, not by a signal
  int code = 0;         // meaningful when exited
  double duration_s = 0;
  bool timed_out = false;
  bool truncated = false;
};

inline constexpr std::size_t HEAD_CHARS = 2500, TAIL_CHARS = 4500;

// Output that the program itself reads whole (JSON listings) is kept entire up
// to this many bytes per stream; the head-and-tail cut is for what the agent reads.
inline constexpr std::size_t WHOLE_BYTES = std::size_t{8} << 20;

// Runs a prepared command with capture, streaming and the time limit. With
// `whole_bytes` each stream is kept from its start up to that many bytes
// (`truncated` when more came) instead of a head and a tail.
std::expected<Streamed, client_calls::Outcome> stream(const Command& command, unsigned timeout_s, const Sink& sink,
                                                      std::size_t whole_bytes = 0);

using RunResult = std::expected<platform::Value, client_calls::Outcome>;

RunResult finish(const std::filesystem::path& folder, const std::filesystem::path& cwd, Command command,
                 unsigned timeout_s, const Launcher& launcher, const Sink& sink, const ExtraEnv& extra);

RunResult run_line(const std::filesystem::path& folder, const std::filesystem::path& cwd, std::string_view line,
                   unsigned timeout_s, const Launcher& launcher, const Sink& sink, const ExtraEnv& extra);

// The time limit of a cmd.run: a non-negative integer timeout_s, 0 taken as 1
// and at most 600; anything else 120.
unsigned time_limit(const platform::Value& args);

// The agent's cmd.run: members command, timeout_s, cwd.
RunResult run_with(const std::filesystem::path& folder, const platform::Value& args, const Launcher& launcher,
                   const Sink& sink, const ExtraEnv& extra);

// The fixed refusals: another user, bare Docker tools, git push.
std::optional<client_calls::Outcome> policy(std::string_view line);

// Does this output look like the sandbox refusing something.
bool sandbox_refused(std::string_view text);

}  // namespace commands
