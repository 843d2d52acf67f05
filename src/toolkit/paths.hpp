#pragma once
// The path rules of every tool that takes a path from the agent: paths are
// relative to the chat's folder, never climb out of it, never reach git's own
// files, and never touch the folder's own settings files.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/outcome.hpp"
#include "platform/beneath.hpp"
#include "platform/json.hpp"

namespace client_calls {

inline constexpr std::size_t MAX_PATH_CHARS = 500;

// The parts of a folder-relative path (no empty, ".", ".." or ".git" part),
// or a refusal.
std::expected<std::vector<std::string>, Outcome> shape(std::string_view path);

struct Resolved {
  std::filesystem::path real;  // absolute, links resolved
  std::string shown;           // the parts joined with "/", empty for the folder itself
  std::string below;           // `real` below the root, joined with "/"; empty for the root
};

// The real path of a folder-relative path: refused for shape's rules, links
// that lead out and git's files; failed when it is missing or unreadable.
std::expected<Resolved, Outcome> resolve(const std::filesystem::path& root, std::string_view path);

// Opens a resolved path from the root's own descriptor without following any
// link: a folder swapped for a link since `resolve` looked is refused as a
// link that leads out, never followed.
std::expected<platform::beneath::Fd, Outcome> open_resolved(const std::filesystem::path& root, const Resolved& where,
                                                          int flags);

// The refusal of a path whose link leads out of the folder.
Outcome leads_out(std::string_view shown);

// The canonical root of a call's folder, or a failure.
std::expected<std::filesystem::path, Outcome> root_of(const std::filesystem::path& folder);

// The real path of any path, existing or not: "~" from HOME, relative paths
// onto the root, normalized by text, then made canonical as far as it exists.
std::filesystem::path real_of(const std::filesystem::path& root, std::string_view path);

// A call whose path arguments point outside the folder moves to the whole
// disk ("/" and paths rewritten relative to it).
std::expected<std::pair<std::filesystem::path, platform::Value>, Outcome> anywhere(
    const std::filesystem::path& root, std::string_view kind, const platform::Value& args);

// Path parts joined with "/".
std::string joined(const std::vector<std::string>& parts);

// `path` relative to `base`, joined with "/"; empty when not strictly under it.
std::string relative(const std::filesystem::path& base, const std::filesystem::path& path);

// The last component as text; empty when there is none ("/", "..").
std::string name_of(const std::filesystem::path& path);

// Does the path name the folder's own settings folder or one of its files.
// (The name `protected` is taken by the language.)
bool is_protected(const std::filesystem::path& root, std::string_view path);

// The refusal of a changing call aimed at the folder's settings files.
std::optional<Outcome> protected_call(const std::filesystem::path& root, std::string_view kind,
                                      const platform::Value& args);

// An I/O error on a file: "{shown}: {system text}".
Outcome io_failed(std::string_view shown, std::string_view system_text);

}  // namespace client_calls
