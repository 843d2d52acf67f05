#include "local_config/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "local_config/skill_md.hpp"
#include "platform/try.hpp"

namespace local_files {

namespace {

constexpr std::int64_t STALE_AFTER_S = 10;
constexpr auto POLL = std::chrono::milliseconds(25);
constexpr auto GIVE_UP = std::chrono::seconds(2);

// Unix seconds, or none when the clock reads before 1970.
std::optional<std::int64_t> clock_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (s < 0) return std::nullopt;
  return s;
}

}  // namespace

std::uint64_t unix_now() { return static_cast<std::uint64_t>(clock_seconds().value_or(0)); }

std::string path_text(const std::filesystem::path& path) { return platform::text::lossy(path.native()); }

std::filesystem::path beside(const std::filesystem::path& path, std::string_view suffix) {
  std::string name = path.has_filename() ? platform::text::lossy(path.filename().native()) : std::string();
  name += suffix;
  return path.has_filename() ? path.parent_path() / name : path / name;
}

bool stale(const std::filesystem::path& lock_path) {
  std::optional<std::uint64_t> taken;
  // A lock file is tiny; anything odd (a FIFO, a link, a huge file) is judged
  // by its metadata instead of being read.
  if (auto bytes = platform::files::read_small(lock_path, 4096, false)) {
    if (auto json = Json::parse(*bytes); json && json->is_object())
      if (const Json* at = json->find("at")) taken = at->unsigned_int();
  }
  if (!taken) {
    struct stat st {};
    if (::lstat(lock_path.c_str(), &st) != 0) return true;
    if (st.st_mtim.tv_sec < 0) return true;
    taken = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  }
  auto now = clock_seconds();
  if (!now) return false;
  // Compared unsigned: every `at` up to 2^64-1 is a time. One far in the
  // future would otherwise hold the lock for good.
  const auto at = *taken, current = static_cast<std::uint64_t>(*now);
  const std::uint64_t limit = STALE_AFTER_S;
  return current > at ? current - at > limit : at - current > limit;
}

std::optional<FileIdentity> identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

bool remove_if_same(const std::filesystem::path& path, const FileIdentity& judged) {
  auto now = identity(path);
  if (!now) return true;  // gone already
  if (!(*now == judged)) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

void Lock::release() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  path_.clear();
}

std::expected<Lock, std::string> lock(const std::filesystem::path& path) {
  platform::runtime::may_block("taking a lock file");
  const auto start = std::chrono::steady_clock::now();
  const auto lock_path = beside(path, ".lock");
  for (;;) {
    int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      std::string text = "{\"pid\": " + std::to_string(::getpid()) + ", \"at\": " + std::to_string(unix_now()) + "}\n";
      [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
      ::close(fd);
      return Lock(lock_path);
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err != EEXIST) return std::unexpected(path_text(lock_path) + ": " + platform::files::errno_text(err));
    // The lock may be released and taken afresh by its owner while it is
    // judged: only the very file judged stale is removed, else two would hold it.
    auto judged = identity(lock_path);
    if (!judged) continue;  // released meanwhile: try to take it
    if (stale(lock_path)) {
      // Retry at once after removing it; when it cannot be removed, wait like
      // for a live lock so a stuck entry cannot spin forever.
      if (remove_if_same(lock_path, *judged)) continue;
    }
    if (std::chrono::steady_clock::now() - start >= GIVE_UP)
      return std::unexpected(path_text(path) + " is being changed by another Pellora: try again");
    std::this_thread::sleep_for(POLL);
  }
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  auto done = platform::files::write_atomic(path, bytes, false);
  if (!done) return std::unexpected(path_text(path) + ": " + done.error());
  return {};
}

std::expected<void, std::string> make_folder(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(path_text(dir) + ": " + ec.message());
  return {};
}

std::expected<Root, std::string> read_root(const std::filesystem::path& path) {
  const auto p = path_text(path);
  auto bytes = platform::files::read_up_to(path, MAX_BYTES + 1, false);
  if (!bytes) {
    if (bytes.error().kind == platform::files::ReadError::missing) return Root{Json::object(), true, {}};
    return std::unexpected(p + ": " + bytes.error().message);
  }
  if (bytes->empty()) return Root{Json::object(), true, {}};
  auto text = skill_md::decode(*bytes);
  if (!text) return std::unexpected(p + ": " + text.error().code);
  auto json = Json::parse(*text);
  if (!json || !json->is_object()) return std::unexpected(p + ", isn't a JSON object: fix or remove it first");
  return Root{std::move(*json), false, std::move(*bytes)};
}

std::expected<void, std::string> edit_json_with(const std::filesystem::path& path,
                                                const std::function<void(Json& root)>& edit) {
  if (auto made = make_folder(path.parent_path()); !made) return made;
  auto held = TRY(lock(path));
  auto root = TRY(read_root(path));
  const Json before = root.json;
  if (!root.json.find("version")) root.json.set("version", Json(std::uint64_t{1}));
  edit(root.json);
  if (root.fresh || !(root.json == before)) return write_atomic(path, root.json.file_text());
  return {};
}

}  // namespace local_files
