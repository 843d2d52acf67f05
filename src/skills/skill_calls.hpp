#pragma once
// The agent's skill.read and skill.run, short of the gate: the arguments
// checked, a local skill found again, a skill's file read, a script's command
// line built, and a run's result shaped. Also the text of a skill the user
// invokes. Blocking file work.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_config/records.hpp"
#include "local_config/skills_found.hpp"
#include "platform/json.hpp"
#include "skills/skill_launch.hpp"
#include "toolkit/outcome.hpp"

namespace skill_calls {

inline constexpr std::size_t MAX_ARGS = 64, MAX_ARG_CHARS = 8000, READ_CHARS = 16000, INVOKED_CHARS = 12000,
                             INVOKED_FILES = 100, HEAD_BYTES = 512;

// A handle as the agent or the UI writes it: trimmed, leading "/" removed,
// ASCII letters lowered.
std::string handle_key(std::string_view handle);

struct RunArgs {
  std::string source, handle, script;
  std::vector<std::string> args;
  std::optional<std::string> version;
};
std::expected<RunArgs, client_calls::Outcome> run_args(const platform::Value& args);

// The first local (not organization) skill of that handle for the folder.
std::optional<local_config::Skill> local_winner(const std::optional<std::filesystem::path>& home,
                                                const std::optional<std::filesystem::path>& root,
                                                const local_config::Policy& policy,
                                                const std::vector<std::string>& disabled,
                                                const std::vector<std::string>& commands, std::string_view handle);
// The same for a chat's folder (by its id) and the user's home.
std::expected<local_config::Skill, std::string> local_skill(const std::optional<std::string>& workspace_id,
                                                            std::string_view handle);

client_calls::Outcome read(const local_config::Skill& skill, const std::optional<std::string>& file);

struct Line {
  std::vector<std::string> argv;   // the interpreter words, the script's real path, the arguments
  std::vector<std::string> shown;  // the same with the script as the agent named it
  std::string text;                // argv quoted for the shell
  std::string how;
};
std::expected<Line, client_calls::Outcome> line(const local_config::Skill& skill, std::string_view script,
                                                const std::vector<std::string>& args,
                                                const skill_launch::Available& available);

std::string launch_error(std::string_view code, const std::vector<std::string>& programs, std::string_view script);

client_calls::Outcome run_result(const platform::Value& run, const std::vector<std::string>& shown);

std::expected<std::string, std::string> skill_md_text(const local_config::Skill& skill);
// {handle, source, text, cut, files} for the UI.
std::expected<platform::Value, std::string> invoked(const local_config::Skill& skill);

}  // namespace skill_calls
