#pragma once
// Which interpreter runs a skill's script and with which words: declared in
// the skill's SKILL.md, by the file's extension, or by its "#!" line; and
// which of the candidate programs this computer has, probed once through the
// user's login shell and kept for the life of the process.
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "procs/runner.hpp"

namespace skill_launch {

// The platform word this build passes: every row but Windows' is the same.
inline constexpr std::string_view PLATFORM = "linux";
inline constexpr std::string_view SCRIPT = "<script>";
// A login shell whose profile waits for input must not hold every later run.
inline constexpr unsigned PROBE_LIMIT_S = 10;

using Prefix = std::vector<std::string>;

std::vector<Prefix> candidates(std::string_view platform, std::string_view name);
// The first word of every candidate prefix, each once, in the table's order.
std::vector<std::string> program_names(std::string_view platform);

struct Launch {
  std::string how;                // "declared", "extension" or "shebang"
  std::vector<std::string> argv;  // the prefix, SCRIPT, the arguments
};
struct Failure {
  std::string code;  // not_a_script, no_interpreter, windows_only, unsafe_argument, interpreter_missing
  std::vector<std::string> programs;  // interpreter_missing only
  bool operator==(const Failure&) const = default;
};

using Available = std::function<bool(const std::string& program)>;

std::expected<Launch, Failure> launch(std::string_view platform, std::string_view script, std::string_view head,
                                      const std::map<std::string, std::string>& declared, const Available& available,
                                      const std::vector<std::string>& args);

std::optional<std::string> shebang(std::string_view head);
std::string extension(std::string_view path);
bool is_script(std::string_view path);

// The shell a probe line runs in (the user's free login shell in production).
using Shell = std::function<commands::Command(std::string_view line)>;

struct LookedUp {
  std::vector<std::string> found;
  bool finished = true;  // false: the shell ran past its limit and was stopped
};
// The names the shell finds with `command -v`; names that are not plain words
// are never put in the line.
LookedUp look_up(const std::vector<std::string>& names, const Shell& shell, unsigned limit_s = PROBE_LIMIT_S);

// What this computer has, probed once for all program names. A probe stopped
// at its limit counts as nothing found and is not kept.
class Found {
 public:
  Found(Shell shell, unsigned limit_s) : shell_(std::move(shell)), limit_s_(limit_s) {}
  bool available(const std::string& name);

 private:
  Shell shell_;
  unsigned limit_s_;
  std::mutex m_;
  std::map<std::string, bool> found_;
};

// The process-wide FOUND, through the free login shell.
bool available(const std::string& name);

}  // namespace skill_launch
