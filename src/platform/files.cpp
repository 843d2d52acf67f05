/*
 * Reads regular files up to a size limit and writes files whole, removing what was created when a
 * write fails. The path readers open and check a file, then hand its descriptor to read_fd; both
 * writers push their bytes through write_all. Failures come back as values: errno from read_fd, a
 * kind with text from the path readers, plain text from the writers. Path readers and writers call
 * may_block before they touch the disk.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <random>

#include "platform/runtime.hpp"
#include "platform/text.hpp"

namespace platform::files {

std::string errno_text(int err) { return std::strerror(err); }

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

// Whole components are compared, so "/a/bc" is not inside "/a/b", though the text starts the same.
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing "/" of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::expected<std::string, ReadFailure> read_small(const std::filesystem::path& path, std::size_t cap,
                                                   bool follow_links) {
  // The extra byte tells a file of exactly `cap` bytes from a longer one: with cap 10, 11 bytes
  // back means too large.
  auto got = read_up_to(path, cap + 1, follow_links);
  if (got && got->size() > cap) return std::unexpected(ReadFailure{ReadError::too_large, "too large"});
  return got;
}

std::expected<std::string, ReadFailure> read_up_to(const std::filesystem::path& path, std::size_t limit,
                                                   bool follow_links) {
  platform::runtime::may_block("a file read or write");
  // O_NOCTTY keeps a terminal opened by mistake from becoming the controlling one before the type
  // check below refuses it.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!follow_links) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return std::unexpected(ReadFailure{ReadError::missing, errno_text(e)});
    // Without `follow_links` this is a link at the last component; a loop of links gives the same
    // error in either mode.
    if (e == ELOOP) return std::unexpected(ReadFailure{ReadError::not_regular, "a link"});
    return std::unexpected(ReadFailure{ReadError::io, errno_text(e)});
  }
  struct stat st {};
  // Checked on the open descriptor, not the path, so the file tested is the very file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(ReadFailure{ReadError::not_regular, "not a regular file"});
  }
  // Back to blocking reads: a regular file never blocks, and O_NONBLOCK only
  // served to open a FIFO without waiting for a writer.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto out = read_fd(fd, limit, static_cast<std::size_t>(st.st_size));
  ::close(fd);
  if (!out) return std::unexpected(ReadFailure{ReadError::io, errno_text(out.error())});
  return std::move(*out);
}

std::expected<std::string, int> read_fd(int fd, std::size_t limit, std::size_t hint) {
  std::string out;
  // One byte more than expected leaves room for the read that finds the end: a 100-byte file gets
  // 101, and the second read returns 0 without growing the buffer.
  out.resize(std::min(limit, hint + 1));
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() >= limit) break;
      // The size is only a hint, as a file may grow while it is read: a full buffer of 101 goes to
      // 4298, never past `limit`.
      out.resize(std::min(limit, out.size() * 2 + 4096));
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::string temp_name_for(const std::filesystem::path& path) {
  // One generator per thread, so concurrent callers need no lock.
  static thread_local std::mt19937 rng{std::random_device{}()};
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(rng()));
  return platform::text::lossy(path.filename().string()) + "." + std::to_string(::getpid()) + "." + hex + ".tmp";
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  // A write may take only part of the bytes; the next one goes on from `done`.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    // A write that takes nothing would be asked again for ever.
    if (n == 0) return std::unexpected(errno_text(EIO));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                              bool make_parents) {
  platform::runtime::may_block("a file read or write");
  std::error_code ec;
  auto dir = path.parent_path();
  if (make_parents && !dir.empty()) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
  }
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  auto tmp = (dir.empty() ? std::filesystem::path(".") : dir) / temp_name_for(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(errno_text(errno));
  // Every failure after the temporary file exists removes it.
  auto give_up = [&](int err, bool close_first) {
    // `err` was copied at the call, so close and unlink may change errno without changing the
    // reported error.
    if (close_first) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  };
  if (auto w = write_all(fd, bytes); !w) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(w.error());
  }
  // Synced before the rename, so the name is not moved onto contents that failed to reach the
  // disk.
  if (::fsync(fd) != 0) return give_up(errno, true);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return give_up(errno, false);
  return {};
}

}  // namespace platform::files

namespace platform::files {

std::expected<void, std::string> write_new(const std::filesystem::path& path, std::string_view bytes) {
  platform::runtime::may_block("writing a file");
  // O_EXCL makes the check and the creation one step; unlike write_atomic, the file is visible
  // under its final name while it is being filled.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(errno_text(errno));
  if (auto w = write_all(fd, bytes); !w) {
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(w.error());
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    // Taken before the unlink, which may overwrite errno.
    auto text = errno_text(errno);
    ::unlink(path.c_str());
    return std::unexpected(text);
  }
  return {};
}

}  // namespace platform::files
