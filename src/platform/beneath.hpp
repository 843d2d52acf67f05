#pragma once
// Opening, creating, replacing and removing paths inside a folder from the
// folder's own descriptor, never following a link on the way: a folder that
// is swapped for a link between a check and the use cannot lead out, because
// there is no later use by path. Errors are errno values: ELOOP where a
// component is a link, EXDEV where the path would climb out.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::beneath {

// An owned descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

// A folder by its absolute path (the trusted root of a walk), links followed.
std::expected<Fd, int> open_folder(const std::filesystem::path& folder);

// Opens `rel` ("/"-separated, relative to the folder open as `dir`; empty or
// "." is the folder itself) with `flags` (O_CLOEXEC is added). No component
// may be a link, the last one included, and none may be "..".
std::expected<Fd, int> open(int dir, std::string_view rel, int flags, mode_t mode = 0);

// The folder `rel` beneath `dir`, readable and listable.
std::expected<Fd, int> open_dir(int dir, std::string_view rel);

// The folder `rel` beneath `dir`, its missing folders made one by one
// (mkdirat, then opened without following a link).
std::expected<Fd, int> make_dirs(int dir, std::string_view rel);

// Enters the folders `parts` one by one from `dir`, each opened from the one
// before without following a link, up to the first that does not exist:
// `entered` counts those opened, `dir` is the last of them (a copy of `dir`
// when none). A component that is a link stops with ELOOP, a file with
// ENOTDIR; `at` is its index.
struct Reached {
  Fd dir;
  std::size_t entered;
};
struct Stopped {
  int error;
  std::size_t at;
};
std::expected<Reached, Stopped> reach(int dir, const std::vector<std::string>& parts);

// A path naming `name` inside the folder open as `dir`, for code that only
// takes paths: the system resolves it from the descriptor, so no folder on
// the way can be swapped. Valid while `dir` is open.
std::filesystem::path path_at(int dir, std::string_view name = {});

// The file that `fd` (often an O_PATH descriptor) refers to, opened anew
// with `flags`: the same file, whatever its name is now.
std::expected<Fd, int> reopen(int fd, int flags);

// Where the folder open as `dir` is now, by name (for work that outlives the
// descriptor and only syncs); empty when the system can't tell.
std::filesystem::path where(int dir);

// The descriptor and the rest ("" for the folder itself) of a path that
// path_at made; none for any other path.
struct Anchored {
  int dir;
  std::string rest;
};
std::optional<Anchored> anchored(const std::filesystem::path& path);

// Replaces `name` in `dir` with `bytes`: a temporary file of an unguessable
// name made exclusively in `dir`, the old file's permission bits kept, synced
// unless `sync` is false, renamed over `name`. A failure leaves `name` as it was.
std::expected<void, int> replace(int dir, std::string_view name, std::string_view bytes, bool sync = true);

// Removes `name` from `dir`: a file or link unlinked, a folder emptied and
// removed, entering every subfolder from its parent without following links.
std::expected<void, int> remove_tree(int dir, std::string_view name);

// The names in the folder open as `dir` (but "." and ".."), with the types
// the listing gives (DT_UNKNOWN filled in with fstatat, not following links),
// sorted by name bytes. `dir` itself stays open and unmoved.
struct Entry {
  std::string name;
  unsigned char type;
};
std::expected<std::vector<Entry>, int> entries(int dir);

// Up to `limit` bytes of the open file `fd` from where it stands, read
// until the end; `hint` is the size it is expected to have.
std::expected<std::string, int> read_up_to(int fd, std::size_t limit, std::size_t hint);

// Tests only: walk component by component as on a system without openat2.
void walk_without_openat2(bool on);

}  // namespace platform::beneath
