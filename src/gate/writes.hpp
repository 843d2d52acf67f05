#pragma once
// Every change the agent makes to files of the chat's folder: fs.write,
// fs.edit, fs.delete, the never-overwriting save and env.set; each recorded in
// the chat's change journal before and after it happens.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/changes.hpp"
#include "platform/beneath.hpp"
#include "platform/json.hpp"
#include "toolkit/outcome.hpp"

namespace writes {

using client_calls::Outcome;

inline constexpr std::uintmax_t EDIT_MAX = 2097152, KEPT_MAX = 20971520, DELETE_MAX = 209715200;
inline constexpr std::size_t DELETE_FILES = 2000;

struct Target {
  std::string shown;           // display path
  // The last part as named, in the deepest folder on the way that exists,
  // which is held open in `dir`: the path is resolved from that descriptor,
  // so a folder swapped for a link after the check is never followed.
  std::filesystem::path real;
  std::shared_ptr<platform::beneath::Fd> dir;
  std::vector<std::string> missing;  // folders below `dir` not there yet
};

// Which file a write may touch, with its folder opened from the root's
// descriptor without following a link.
std::expected<Target, Outcome> target(const std::filesystem::path& root, std::string_view path);

// The target's path by name, for work after its folder is closed that only
// syncs what was written.
std::filesystem::path lasting(const Target& target);

// Makes the target's missing folders one by one from the held one and holds
// the last: its error is the system's text.
std::expected<void, std::string> make_parents(Target& target);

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

// Keeps the prior state in the journal; without one, nothing. The caller
// then replaces the path by a rename or unlinks it, never writes the file in
// place (the prior state may be the file's own inode). `done` names
// what did not happen when it can't ("changed", "saved"); `coming`, when
// known, the bytes the change is about to write (recorded ahead, which spares
// the journal a save after the change); `also`, a file the change wrote and
// is about to rename into place, synced with the journal's record.
std::expected<void, Outcome> kept(changes::Journal* journal, const std::string& shown,
                                  const std::filesystem::path& real, std::string_view done = "changed",
                                  std::optional<std::string_view> coming = std::nullopt, int also = -1);

Outcome write(const std::filesystem::path& root, const platform::Value& args, changes::Journal* journal);
Outcome edit(const std::filesystem::path& root, const platform::Value& args, changes::Journal* journal);
Outcome remove(const std::filesystem::path& root, const platform::Value& args, changes::Journal* journal);

struct Listed {
  std::string shown;
  std::filesystem::path real;                 // resolved from `dir`
  std::shared_ptr<platform::beneath::Fd> dir;  // the file's folder, held open
};
// The files below the folder open as `dir`, each subfolder entered from its
// parent's descriptor.
std::expected<void, Outcome> collect(const std::shared_ptr<platform::beneath::Fd>& dir, const std::string& shown,
                                     std::vector<Listed>& list, std::uintmax_t& total);

Outcome save(const std::filesystem::path& root, std::string_view path, std::string_view bytes,
             changes::Journal* journal);

Outcome env_set(const std::filesystem::path& root, const platform::Value& args);

}  // namespace writes
