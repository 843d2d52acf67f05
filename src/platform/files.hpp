#pragma once
// Small-file reads and atomic replacement, shared by every module that keeps
// files of its own.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

enum class ReadError { missing, not_regular, too_large, io };

struct ReadFailure {
  ReadError kind;
  std::string message;  // the system's error text, for io
};

// Reads at most `cap` bytes of a regular file without blocking on a FIFO or a
// device; `follow_links` false refuses a link at the last component.
// A file longer than `cap` is `too_large` (only `cap + 1` bytes are read).
std::expected<std::string, ReadFailure> read_small(const std::filesystem::path& path, std::size_t cap,
                                                   bool follow_links = false);

// The same checks, but answers at most `limit` bytes of a longer file instead of
// refusing it (for callers whose decoder judges the length).
std::expected<std::string, ReadFailure> read_up_to(const std::filesystem::path& path, std::size_t limit,
                                                   bool follow_links = false);

// Up to `limit` bytes of the open file `fd` from where it stands, read until
// its end; `hint` is the size it is expected to have. Fails with errno.
std::expected<std::string, int> read_fd(int fd, std::size_t limit, std::size_t hint);

// Replaces `path` with `bytes`: a temporary file beside it (named after it, the
// process id, eight random hex digits and ".tmp"; created exclusively with
// 0666 less the umask), flushed to disk, renamed. A failure removes the
// temporary file and leaves the target as it was.
// Creates missing parent folders when `make_parents`.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                              bool make_parents = true);

// Creates `path` (it must not exist: never over another file) with `bytes`,
// flushed to disk. A failure removes what was created. The error is the
// system's text.
std::expected<void, std::string> write_new(const std::filesystem::path& path, std::string_view bytes);

// The temporary name used by write_atomic: "{name}.{pid}.{8 hex digits}.tmp",
// the name read lossily as UTF-8, the digits drawn anew for every call.
std::string temp_name_for(const std::filesystem::path& path);

// The canonical path (every link resolved); none when it cannot be resolved
// (missing, a broken link, no access).
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

// Whether `path` is `root` or lies below it, compared component by component
// (both as given: pass canonical paths to compare real places).
bool inside(const std::filesystem::path& path, const std::filesystem::path& root);

// The system's error text for errno.
std::string errno_text(int err);

// Writes every byte to `fd`, interrupted writes retried; the system's text on failure.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace platform::files
