/*
 * Finds where a new file may go inside the folder and puts it there under a name that must still
 * be free. Saving first resolves the path, then writes the bytes to a temporary file beside the
 * target, and at last moves that file to its final name, so a half-written file doesn't appear
 * under it. The move can also be used alone for a temporary file made elsewhere.
 */
#include "client_calls/landing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;

namespace client_calls::landing {

std::expected<std::pair<std::string, fs::path>, Outcome> target(const fs::path& root, std::string_view path) {
  auto parts = shape(path);
  if (!parts) return std::unexpected(parts.error());
  std::string shown;
  for (const auto& p : *parts) shown += (shown.empty() ? "" : "/") + p;
  // Must come before the secret test, which reads the last part and needs one to exist.
  if (parts->empty()) return std::unexpected(refused("the folder itself can't be written or deleted"));
  if (secret(parts->back()))
    return std::unexpected(
        refused(fmt::format("{}: a secret file is never changed by Pellora (change it yourself)", shown)));
  // `base` is the real place reached so far, `prefix` the path as it was asked for, used in
  // messages.
  fs::path base = root;
  std::string prefix;
  // Walks the parents only: for "a/b/c.txt" it checks a and b, and the state of c.txt is left to
  // the caller.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    prefix += (i ? "/" : "") + (*parts)[i];
    fs::path cur = base / (*parts)[i];
    std::error_code ec;
    auto st = fs::symlink_status(cur, ec);
    if (ec && st.type() != fs::file_type::not_found) return std::unexpected(failed(fmt::format("{}: {}", prefix, ec.message())));
    if (st.type() == fs::file_type::not_found) {
      // A missing folder is accepted, and the parts below it are then missing too; save creates
      // them.
      base = cur;
    } else if (st.type() == fs::file_type::directory) {
      base = cur;
    } else if (st.type() == fs::file_type::symlink) {
      auto real = platform::files::real_path(cur);
      if (!real) return std::unexpected(failed(fmt::format("{}: a broken link", prefix)));
      bool git = false;
      // Only the parts below the root are tested for .git, in any letter case. The comparison is
      // of text alone, so the root has to be in resolved form like `real`.
      for (const auto& c : real->lexically_relative(root))
        if (platform::text::ascii_lower(c.string()) == ".git") git = true;
      if (!platform::files::inside(*real, root) || git)
        return std::unexpected(refused(fmt::format("{}: outside the folder (a link leads out of it)", prefix)));
      if (!fs::is_directory(*real, ec)) return std::unexpected(failed(fmt::format("{} is a file, not a folder", prefix)));
      // Later parts are looked up at the link's real place: with "out" leading to "build/x",
      // "out/a.txt" gives root/build/x/a.txt but is still shown as "out/a.txt".
      base = *real;
    } else {
      return std::unexpected(failed(fmt::format("{} is a file, not a folder", prefix)));
    }
  }
  return std::pair{shown, base / parts->back()};
}

std::expected<void, Outcome> move_new(const fs::path& temp, const fs::path& target, std::string_view shown) {
  platform::runtime::may_block("a file moved into place");
  std::string name = target.filename().empty() ? std::string(shown) : platform::text::lossy(target.filename().native());
  auto appeared = [&] { return refused(fmt::format("{} appeared while it downloaded: pick another path", name)); };
  // Making a hard link fails when the name is taken, so the test and the placing are one step.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return {};
  }
  if (errno == EEXIST) return std::unexpected(appeared());
  std::error_code ec;
  // A rename would replace an existing file, so the target is looked at again before falling back
  // to it.
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return std::unexpected(appeared());
  // A file system without hard links: the rename is the last resort.
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return std::unexpected(failed(fmt::format("{}: {}", shown, platform::files::errno_text(errno))));
  return {};
}

Outcome save(const fs::path& root, std::string_view path, std::string_view bytes) {
  platform::runtime::may_block("a chat file saved into the folder");
  auto t = target(root, path);
  if (!t) return t.error();
  const auto& [shown, real] = *t;
  std::error_code ec;
  // The link itself is looked at, so a broken link also counts as taken.
  if (fs::symlink_status(real, ec).type() != fs::file_type::not_found)
    return refused(fmt::format("{} exists: pick another path", shown));
  auto folder = real.parent_path();
  if (folder.empty()) return failed(fmt::format("{}: no folder around it", shown));
  fs::create_directories(folder, ec);
  if (ec) return failed(fmt::format("{}: {}", shown, ec.message()));
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // It lies in the target's own folder because links and renames don't cross file systems. Process
  // id and time keep the names apart, and O_EXCL below fails on a clash.
  auto temp = folder / fmt::format(".{}.pellora-{}-{}.tmp", platform::text::lossy(real.filename().native()), ::getpid(),
                                   ns < 0 ? 0 : ns);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failed(fmt::format("{}: {}", shown, platform::files::errno_text(errno)));
  // The error number comes in by value, before close and unlink can change errno.
  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return failed(fmt::format("{}: {}", shown, platform::files::errno_text(err)));
  };
  // A write may take only part of the bytes, so the loop goes on from `at`; empty input skips it
  // and makes an empty file.
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t w = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return fail(errno);
    at += static_cast<std::size_t>(w);
  }
  // Flushed before the move, so a late write error shows up while the final name is still unused.
  if (::fsync(fd) != 0) return fail(errno);
  int closed = ::close(fd);
  // Marks the descriptor as closed, so `fail` doesn't close it a second time.
  fd = -1;
  if (closed != 0) return fail(errno);
  if (auto moved = move_new(temp, real, shown); !moved) {
    ::unlink(temp.c_str());
    return moved.error();
  }
  platform::Value v = platform::Value::object();
  v["path"] = shown;
  v["created"] = true;
  v["bytes"] = bytes.size();
  return Outcome::of(std::move(v));
}

}  // namespace client_calls::landing
