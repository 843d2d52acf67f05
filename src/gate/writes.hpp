#pragma once
// Every change the agent makes to files of the chat's folder: fs.write,
// fs.edit, fs.delete, the never-overwriting save and env.set; each recorded in
// the chat's change journal before and after it happens.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/changes.hpp"
#include "platform/json.hpp"
#include "toolkit/outcome.hpp"

namespace writes {

using client_calls::Outcome;

inline constexpr std::uintmax_t EDIT_MAX = 2097152, KEPT_MAX = 20971520, DELETE_MAX = 209715200;
inline constexpr std::size_t DELETE_FILES = 2000;

struct Target {
  std::string shown;           // display path
  std::filesystem::path real;  // folders on the way resolved; the last part as named
};

// Which file a write may touch.
std::expected<Target, Outcome> target(const std::filesystem::path& root, std::string_view path);

// Atomic replacement through an exclusively created temporary file beside the
// target (never through a planted link); keeps the target's permission bits.
// Without `sync` the bytes are not flushed: for a caller that syncs the file
// system once after many replacements.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                              bool sync = true);

// Puts a finished temporary file at a path that must still be free.
std::expected<void, Outcome> move_new(const std::filesystem::path& temp, const std::filesystem::path& target,
                                      std::string_view shown);

// Records the state after a change in the journal (without one, nothing); a
// change that can't be recorded is a failure, since undo would miss it.
std::optional<Outcome> recorded(changes::Journal* journal, const std::string& shown, const std::filesystem::path& real);

// Keeps the prior state in the journal; without one, nothing. `done` names
// what did not happen when it can't ("changed", "saved"); `coming`, when
// known, the bytes the change is about to write (recorded ahead, which spares
// the journal a save after the change).
std::expected<void, Outcome> kept(changes::Journal* journal, const std::string& shown,
                                  const std::filesystem::path& real, std::string_view done = "changed",
                                  std::optional<std::string_view> coming = std::nullopt);

Outcome write(const std::filesystem::path& root, const platform::Value& args, changes::Journal* journal);
Outcome edit(const std::filesystem::path& root, const platform::Value& args, changes::Journal* journal);
Outcome remove(const std::filesystem::path& root, const platform::Value& args, changes::Journal* journal);

struct Listed {
  std::string shown;
  std::filesystem::path real;
};
std::expected<void, Outcome> collect(const std::filesystem::path& dir, const std::string& shown,
                                     std::vector<Listed>& list, std::uintmax_t& total);

Outcome save(const std::filesystem::path& root, std::string_view path, std::string_view bytes,
             changes::Journal* journal);

Outcome env_set(const std::filesystem::path& root, const platform::Value& args);

}  // namespace writes
