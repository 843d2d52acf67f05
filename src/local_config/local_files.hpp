#pragma once
// Hand-editable JSON files of the program: the lock file beside an edited file
// (works across processes), atomic replacement, and read-modify-write.
// Blocking file work: call from the blocking pool.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/json_value.hpp"
#include "local_config/skill_md.hpp"

namespace local_files {

// The path beside `path` named after its file name (read lossily) with
// `suffix` appended; a path without a file name gives the suffix alone.
std::filesystem::path beside(const std::filesystem::path& path, std::string_view suffix);

// A path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// Whether a lock file may be taken over: its time (the JSON member `at`, else
// the modification time) lies more than 10 s in the past, or more than 10 s in
// the future; a vanished or unreadable lock is stale too.
bool stale(const std::filesystem::path& lock_path);

// Which file a path names now: a file deleted and made again is another one,
// even when the system hands it the same inode number.
struct FileIdentity {
  dev_t dev;
  ino_t ino;
  std::int64_t ctime_s;
  std::int64_t ctime_ns;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity(const std::filesystem::path& path);

// Unlinks `path` only while it is still the file `judged` (true also when
// nothing is there any more).
bool remove_if_same(const std::filesystem::path& path, const FileIdentity& judged);

// A held lock; destruction deletes the lock file.
class Lock {
 public:
  explicit Lock(std::filesystem::path p) : path_(std::move(p)) {}
  Lock(Lock&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  Lock& operator=(Lock&&) = delete;
  Lock(const Lock&) = delete;
  ~Lock() { release(); }
  void release();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Takes `<path>.lock`, writing {"pid": N, "at": S} into it. Polls every 25 ms
// for at most 2 s while another holds it: then "{P} is being changed by
// another Pellora: try again"; other failures "{L}: {error}".
std::expected<Lock, std::string> lock(const std::filesystem::path& path);

// Replaces the file through "{name}.{pid}.{8 hex}.tmp" beside it, flushed and
// renamed; the folder must exist. Failure: "{path}: {error}".
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The largest file these readers take: the decoder's limit.
inline constexpr std::size_t MAX_BYTES = skill_md::MAX_BYTES;

// A file's root object read for editing.
struct Root {
  Json json;          // always an object
  bool fresh;         // the file was missing or empty
  std::string bytes;  // the file's bytes as read (a seal covers them)
};

// Reads the root object of `path`: a missing or empty file is a fresh empty
// object; errors "{P}: {error}", "{P}: too_large", "{P}: not_utf8",
// "{P}, isn't a JSON object: fix or remove it first". Takes no lock.
std::expected<Root, std::string> read_root(const std::filesystem::path& path);

// Creates `dir` with its parents; failure "{dir}: {error}".
std::expected<void, std::string> make_folder(const std::filesystem::path& dir);

// Read-modify-write of `path` under its lock: the folder is created, a missing
// `version` member becomes 1, the edit runs on the root object, and the file is
// written (atomically) only when it was fresh or the root changed.
std::expected<void, std::string> edit_json_with(const std::filesystem::path& path,
                                                const std::function<void(Json& root)>& edit);

template <class F>
auto edit_json(const std::filesystem::path& path, F&& edit)
    -> std::expected<std::invoke_result_t<F&, Json&>, std::string> {
  using R = std::invoke_result_t<F&, Json&>;
  if constexpr (std::is_void_v<R>) {
    return edit_json_with(path, [&](Json& root) { edit(root); });
  } else {
    std::optional<R> result;
    auto done = edit_json_with(path, [&](Json& root) { result.emplace(edit(root)); });
    if (!done) return std::unexpected(done.error());
    return std::move(*result);
  }
}

// Unix time in whole seconds, 0 when the clock reads before 1970.
std::uint64_t unix_now();

}  // namespace local_files
