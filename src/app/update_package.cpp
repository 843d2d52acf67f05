/*
 * Takes one executable out of an in-memory .tar.gz and swaps it into place on disk. executable_of
 * returns the bytes and writes nothing, so a bad package is refused before install touches the
 * target's folder. install then writes a temporary file, flushes it and renames it, in that order.
 */
#include "app/update_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>

#include "platform/files.hpp"
#include "platform/runtime.hpp"

namespace update_package {
namespace {

std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Accepts pellora and ./pellora, two common ways for tar to name a top-level file; bin/pellora
// does not match.
bool names_executable(std::string_view name) {
  if (name.starts_with("./")) name.remove_prefix(2);
  return name == "pellora";
}

}  // namespace

std::expected<std::string, std::string> executable_of(std::string_view package) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return std::unexpected(std::string("cannot read the package"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
    return std::unexpected(fmt::format("the package is not a .tar.gz: {}", archive_error_string(a.get())));
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return std::unexpected(std::string("the package holds no pellora executable"));
    if (rc != ARCHIVE_OK) return std::unexpected(fmt::format("the package is damaged: {}", archive_error_string(a.get())));
    const char* name = archive_entry_pathname(entry);
    // The first entry with the right name decides: if it is a link or too large, the package is
    // refused without looking further.
    if (!name || !names_executable(name)) continue;
    if (archive_entry_filetype(entry) != AE_IFREG)
      return std::unexpected(std::string("the package's pellora is not a regular file"));
    // Refuses on the declared size before reading; the check in the loop below covers an entry
    // that declares none.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(MAX_EXECUTABLE))
      return std::unexpected(std::string("the package's pellora is too large"));
    std::string out;
    char buf[65536];
    for (;;) {
      auto n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) return std::unexpected(fmt::format("the package is damaged: {}", archive_error_string(a.get())));
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      if (out.size() > MAX_EXECUTABLE) return std::unexpected(std::string("the package's pellora is too large"));
    }
    if (out.empty()) return std::unexpected(std::string("the package's pellora is empty"));
    return out;
  }
}

std::expected<void, std::string> install(const std::filesystem::path& target, std::string_view executable) {
  platform::runtime::may_block("installing an update");
  auto dir = target.parent_path();
  // Same folder as the target, because rename cannot cross file systems.
  auto temp = dir / platform::files::temp_name_for(target);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
  if (fd < 0) return std::unexpected(os_error(temp.string()));
  // Callers build the message first, since close and unlink may overwrite errno.
  auto fail = [&](std::string why) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(why));
  };
  for (std::size_t done = 0; done < executable.size();) {
    auto n = ::write(fd, executable.data() + done, executable.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(temp.string()));
    }
    done += static_cast<std::size_t>(n);
  }
  // The mode asked for may have lost bits to the umask; an executable needs them.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) return fail(os_error(temp.string()));
  // The descriptor must not be closed again after a failed close, so this path does not use fail.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(os_error(temp.string()));
  }
  // Rename swaps the name in one step and comes after fsync, so that a crash does not leave target
  // naming a half-written file; the running process keeps its old inode.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto why = os_error(target.string());
    ::unlink(temp.c_str());
    return std::unexpected(why);
  }
  // Flushing the folder makes the rename itself durable; a failure here is ignored because the new
  // file is already in place.
  if (int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
  return {};
}

}  // namespace update_package
