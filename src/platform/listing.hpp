#pragma once
// Folder walks that read only what a listing gives, and a watch that tells
// whether a walk's result still stands: walks that run before every command
// keep their last result while nothing they listed changed.
#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::listing {

// One folder's entries in the order the system lists them, with the type the
// listing gives (an `lstat` only where it gives none).
class Listing {
 public:
  // `follow`: whether `dir` itself may be a link.
  Listing(const std::filesystem::path& dir, bool follow);
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  bool opened() const { return d_ != nullptr; }
  int fd() const { return ::dirfd(d_); }

  struct Entry {
    std::string_view name;
    unsigned char type;  // DT_DIR, DT_LNK, DT_SOCK, ... (DT_UNKNOWN when it cannot be learned)
  };
  // The next entry but "." and "..", or none at the end or on an error.
  std::optional<Entry> next();

 private:
  DIR* d_ = nullptr;
};

// Watches every folder a walk listed, so its result can stand until one of
// them changes. Only where inotify tells every change: local file systems,
// all one device, and not too many folders (watches are the user's to share).
// A walk gives up too where it meets what a watch cannot follow (an entry
// that vanished, a link it followed).
class Watch {
 public:
  Watch();
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  bool usable() const { return usable_; }
  void give_up() { usable_ = false; }

  // Before the folder is listed, so a change while it is read is seen too.
  // `top`: the walk's own folder, which may be reached through a link.
  void add(const std::filesystem::path& dir, bool top);
  // The listed folder's own device and file system.
  void listed(int dir_fd);
  // Nothing under the watched folders changed since the walk.
  bool unchanged() const;

 private:
  static constexpr std::size_t MAX_FOLDERS = 4096;

  int fd_;
  bool usable_;
  std::size_t folders_ = 0;
  std::optional<dev_t> device_;
};

}  // namespace platform::listing
