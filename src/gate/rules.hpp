#pragma once
// Allow rules of a folder ("kind: pattern"), their parser, and the matchers
// behind them: glob, path and command matching, POSIX quoting of words.
#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "toolkit/tool_kinds.hpp"

namespace permissions {

// The 13 rule kinds, in the order the kind error lists them.
inline constexpr auto KINDS = client_calls::RULE_KINDS;
static_assert(KINDS.size() == 13);

// The longest pattern, in characters.
inline constexpr std::size_t MAX_PATTERN = 500;

// The characters a command pattern's `*` never takes: line ends and what
// joins, redirects or substitutes commands.
inline constexpr std::string_view COMMAND_STOPS = "\n\r$&();<>`|";

inline constexpr std::string_view FORMAT_ERROR = "a rule is `kind: pattern`, like `cmd.run: pnpm test*`";
inline constexpr std::string_view PATTERN_ERROR = "a rule needs a pattern (at most 500 characters)";

// Kinds whose pattern is matched against a path relative to the folder.
bool is_path_kind(std::string_view kind);
// Kinds whose pattern is matched against a command line (or a like subject).
bool is_command_kind(std::string_view kind);

struct Rule {
  std::string kind;     // one of KINDS, trimmed
  std::string pattern;  // 1 to 500 characters, trimmed

  // First ':' splits kind and pattern, both trimmed of white space; later
  // colons belong to the pattern. Errors: FORMAT_ERROR, the kind message
  // ("a rule's kind is one of ..."), PATTERN_ERROR.
  static std::expected<Rule, std::string> parse(std::string_view text);

  // "{kind}: {pattern}", the form rules are stored and shown in.
  std::string text() const;

  // Does this rule allow a call of `kind` whose subject is `subject`.
  bool allows(std::string_view kind, std::string_view subject) const;

  bool operator==(const Rule&) const = default;
};

// The message for a kind outside KINDS.
std::string kind_error();

using StarFilter = std::function<bool(char32_t)>;

// Whole-string match over characters (Unicode scalar values), without
// backtracking. A lone `*` takes any run of characters the filter accepts; a
// run of two or more `*` takes any run of any characters; `one` (when given)
// takes exactly one character the filter accepts; everything else matches
// itself.
bool glob(std::string_view pattern, std::string_view text, const StarFilter& star_ok,
          std::optional<char32_t> one = std::nullopt);

// `path` relative to the folder: leading "./" dropped; empty, absolute or
// ".."-holding paths never match. `*` and `?` stay inside one component,
// `**` crosses components.
bool path_matches(std::string_view pattern, std::string_view path);

// Both sides trimmed; `**` folded to `*`; `?` literal; `*` never takes one
// of COMMAND_STOPS.
bool command_matches(std::string_view pattern, std::string_view command);

// `path` without its leading "./" parts.
std::string_view without_dot_slash(std::string_view path);

// args[key] trimmed when it is a text, else "".
std::string trimmed_member(const platform::Value& args, std::string_view key);

// The folder's rule texts parsed in order; texts that do not parse are dropped.
std::vector<Rule> rules_of(const std::vector<std::string>& texts);

// The word unchanged when it is non-empty and only ASCII letters, digits and
// "-_./=:,+@%"; otherwise single-quoted with each ' written '\''.
std::string posix_quote(std::string_view word);

// The subject of a skill.run call: "{source}:{handle}/{script}" then each
// element of `args` quoted (non-strings as the empty word).
std::string skill_subject(const platform::Value& args);

}  // namespace permissions
