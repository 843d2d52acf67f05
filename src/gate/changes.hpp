#pragma once
// The change journal of one chat in one folder: a copy of every file as it
// was before the agent's first change to it, and what it became, so that the
// user can list, diff and undo the chat's changes without git.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json.hpp"

namespace changes {

struct Entry {
  std::string path;                         // display path, "/" between parts
  std::optional<std::string> before;        // "pre-{n}", none when nothing was there
  std::optional<std::string> before_print;  // fingerprint of the prior state
  bool link = false;                        // the prior state was a link
  std::optional<std::string> after;         // fingerprint after the latest change
  std::uint64_t at = 0;                     // unix seconds of the latest record
  bool operator==(const Entry&) const = default;
};

// The not-found and changed-since answers of diff and undo, apart from error texts.
struct NotFound {};
struct ChangedSince {};

inline constexpr std::string_view NOT_CHANGED = "the agent didn't change that file in this chat";
inline constexpr std::string_view CHANGED_SINCE = "changed since the agent's change: undoing it would lose that";

// 1 to 100 bytes of ASCII letters, digits, "-", "_", "." not starting with ".".
bool safe_id(std::string_view id);

// "{fnv1a64:016x}-{bytes}" of a file's bytes or a link's target; none for what
// is missing, unreadable or a folder.
std::optional<std::string> print(const std::filesystem::path& path);
// The fingerprint of a file that holds `bytes`.
std::string print_of(std::string_view bytes);

struct LineDiff {
  std::vector<std::string> lines;
  bool truncated = false;
};
LineDiff line_diff(std::string_view old_text, std::string_view new_text, std::size_t limit);

std::uint64_t now();

class Journal {
 public:
  // The journal folder {config}/changes/{workspace}/{session}; "not an id: {}".
  static std::expected<Journal, std::string> of(const std::filesystem::path& config, std::string_view workspace,
                                                std::string_view session);

  const std::filesystem::path& folder() const { return dir_; }

  // Keeps the prior state of `real` on the first change of `path` in this
  // chat. Fails closed: the caller does not change the file then. `coming`:
  // the fingerprint the change is about to give the file, recorded with the
  // prior state, so that the record after the change needs no save of the log
  // when the file came out so within the same second.
  // `replaces`: the caller then replaces the path by a rename or unlinks
  // it, never writes the file in place, so the prior state may be kept as a
  // second name of the file itself instead of a copy of its bytes. `also`:
  // a file the caller wrote and will rename into place, synced before this
  // returns (with the log, when the log is saved).
  std::expected<void, std::string> before(const std::string& path, const std::filesystem::path& real,
                                          const std::optional<std::string>& coming = std::nullopt,
                                          bool replaces = false, int also = -1);
  // Records the state after a change.
  std::expected<void, std::string> after(const std::string& path, const std::filesystem::path& real);
  // Records files that came into being where nothing was (an archive
  // extracted into a new or empty folder), all in one write of the log: undo
  // removes them. A path the chat changed before keeps its first prior state.
  std::expected<void, std::string> created(
      const std::vector<std::pair<std::string, std::filesystem::path>>& files);

  std::vector<Entry> load() const;
  std::expected<void, std::string> save(const std::vector<Entry>& entries) const;

  platform::Value list(const std::filesystem::path& root) const;
  std::variant<platform::Value, NotFound, std::string> diff(const std::filesystem::path& root,
                                                            const std::string& path) const;
  std::variant<std::monostate, NotFound, ChangedSince, std::string> undo(const std::filesystem::path& root,
                                                                         const std::string& path, bool force);
  platform::Value undo_all(const std::filesystem::path& root, bool force);

 private:
  explicit Journal(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::vector<Entry> load_locked() const;
  // The entries as last read or written, valid until the next save.
  const std::vector<Entry>& view_locked() const;
  // Saves the entries with entry `i` replaced by `e` (appended when `i` is
  // their number); `copy` as for save_locked.
  std::expected<void, std::string> put_entry_locked(std::size_t i, Entry e, int copy = -1, int also = -1) const;
  static std::vector<Entry> parse_log(const std::filesystem::path& log);
  // `copy`: the descriptor of a kept copy the entries name, synced with the log.
  std::expected<void, std::string> save_locked(const std::vector<Entry>& entries, int copy = -1, int also = -1) const;
  // What undo put back without syncing: files written anew, and folders
  // whose names alone changed (a copy moved back, a file removed).
  struct Unsynced {
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders;
  };
  std::variant<std::monostate, NotFound, ChangedSince, std::string> undo_locked(const std::filesystem::path& root,
                                                                                const std::string& path, bool force,
                                                                                std::vector<Entry>& entries,
                                                                                std::vector<std::filesystem::path>& copies,
                                                                                Unsynced* unsynced);
  std::filesystem::path dir_;
};

// The error text of an I/O error.
std::string error_text(const std::error_code& ec);

}  // namespace changes
