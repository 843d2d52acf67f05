#pragma once
// The folder walk that every pack and copy shares: dependency and cache
// folders, gitignored paths, secret files, links and special files stay out.
// The walk works on opened folders and never follows a link, and keeps each
// file's raw name for the file system beside its text for the zip.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/outcome.hpp"
#include "workspace/gitignore.hpp"

namespace zips {

inline constexpr std::size_t MAX_FILES = 100000;
inline constexpr std::size_t MAX_PATH_CHARS = 500;

struct LeftOut {
  std::vector<std::string> secrets;
  std::vector<std::string> folders;
  std::uint64_t gitignored = 0;
  std::uint64_t links = 0;
  std::uint64_t other = 0;
};

struct Walk {
  std::vector<std::string> files;  // relative paths as text (invalid UTF-8 replaced)
  LeftOut left_out;
  std::vector<std::string> raw;  // the same paths as the file system's bytes

  struct Ignores {
    Gitignore rules;
    std::size_t prefix_len;  // bytes of the raw prefix of its folder, "/" included
  };

  // One folder (an open descriptor), `prefix` its relative path ("" at the top).
  std::expected<void, client_calls::Outcome> dir(int dirfd, const std::string& prefix,
                                                 const std::string& raw_prefix, std::vector<Ignores>& stack);
};

// A skipped dependency or cache folder name (ASCII case ignored).
bool skipped_folder(std::string_view name);

// ".git" followed by "hooks" or "config" (ASCII case ignored).
bool git_unsafe(std::string_view path);

// Walks the whole folder from its top.
std::expected<Walk, client_calls::Outcome> walk(const std::filesystem::path& folder);

// Adds the files of the folder's own `.git` folder (when it is a real folder).
void git_files(int rootfd, Walk& walk);

// An open descriptor (close-on-exec) of `raw` below `rootfd`, never through a
// link; -1 with errno set otherwise.
int open_below(int rootfd, std::string_view raw, int flags);

class Fd;

// open_below for files that come folder by folder: the last folder stays open.
class FolderCache {
 public:
  explicit FolderCache(int rootfd) : root_(rootfd) {}
  ~FolderCache();
  int open(std::string_view raw, int flags);

 private:
  int root_;
  std::string parent_;
  int fd_ = -1;
};

// Owns one descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace zips
