#pragma once
// Folder walks that read only what a listing gives, and a watch that tells
// whether a walk's result still stands: walks that run before every command
// keep their last result while nothing they listed changed.
#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The listings of a folder and of the folders below it that a walk read,
// kept between walks and brought up to date from inotify's events: only a
// folder that changed is read again. Folders are named by their path below
// the top ("" for the top itself, names joined with "/"). Where the events
// cannot tell what changed (the queue overflowed, the top itself moved)
// everything is listed anew. Kept only where a watch sees every change (as
// `Watch`): an entry that vanished while it was read, a folder that cannot be
// listed or lies on another device or file system, or too many folders make
// the listings unfit to keep (`usable`).
class KeptListings {
 public:
  struct Entry {
    std::string name;
    unsigned char type;  // DT_DIR, DT_LNK, ... (DT_UNKNOWN when it cannot be learned)
    unsigned char mark;  // what `Mark` made of the name when it was listed
  };
  // A walk's own reading of an entry, worked out once per listing.
  using Mark = unsigned char (*)(std::string_view name, unsigned char type);

  KeptListings(std::filesystem::path top, Mark mark);
  ~KeptListings();
  KeptListings(const KeptListings&) = delete;
  KeptListings& operator=(const KeptListings&) = delete;

  // Takes in what changed since the last call: the folders it touched are
  // read again when next asked for.
  void update();
  // The folder's entries in the order the system lists them, from memory
  // unless it changed; none when it cannot be listed. Valid until the next
  // call of any member.
  const std::vector<Entry>* entries(const std::string& rel);
  bool usable() const { return usable_; }
  // How many folders were read from the disk since the object was made (for
  // tests and benchmarks: a change must not cost a whole walk).
  std::size_t listed() const { return listed_; }
  // Changes whenever what the listings hold may have changed (an event taken
  // in, a folder read, everything dropped); never 0.
  std::uint64_t generation() const { return generation_; }

 private:
  static constexpr std::size_t MAX_FOLDERS = 4096;
  struct Folder {
    std::vector<Entry> entries;
    int wd = -1;
    ino_t ino = 0;         // the folder the watch is on
    bool current = false;  // no event since it was listed
  };

  struct Read;
  Read read(const std::string& rel, bool watch, int known_wd, ino_t known_ino) const;
  const std::vector<Entry>* install(const std::string& rel, Read r);
  void read_changed();
  void reset();
  void drop(const std::string& rel);
  void forget(std::map<std::string, Folder>::iterator it);

  std::filesystem::path top_;
  Mark mark_;
  int fd_ = -1;
  bool usable_ = true;
  std::size_t listed_ = 0;
  std::uint64_t generation_ = 1;
  std::optional<dev_t> device_;
  std::map<std::string, Folder> folders_;
  std::unordered_map<int, std::string> by_watch_;
};

}  // namespace platform::listing
