/*
 * Hands out addresses under config::PAGE_SCHEME and answers GET requests for them. keep() holds a
 * page's bytes in memory under a key, while mount() ties a folder to a random token and serve()
 * reads its files from disk through local_links::asset(). Both tables are short queues, each with
 * its own mutex, and no lock is held while a file is read. An address stops working once newer
 * entries have pushed its own out.
 */
#include "workspace/pages.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include "dispatch/config.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "workspace/local_links.hpp"

namespace pages {
namespace {

// Applies to each table separately: a ninth entry drops the one at the front.
constexpr std::size_t TABLE_SIZE = 8;
// Without allow-same-origin a page may run scripts but gets an opaque origin of its own.
constexpr std::string_view SANDBOX = "sandbox allow-scripts allow-forms allow-popups allow-modals";

// Shared by keep() and the fallback in new_token(), so page numbers may have gaps; they only have
// to differ.
std::atomic<std::uint64_t> counter{0};

struct Kept {
  std::string key;
  // Shared so that serve() can take the bytes under the lock and copy them after releasing it,
  // even if the entry is dropped meanwhile.
  std::shared_ptr<const std::string> bytes;
};

struct Mount {
  std::string token;
  std::filesystem::path folder;
};

std::mutex kept_mutex;
std::deque<Kept> kept;
std::mutex mounts_mutex;
std::deque<Mount> mounts;

unsigned __int128 now_ns() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ns.count() < 0 ? 0 : static_cast<unsigned __int128>(ns.count());
}

// Lower case and without padding: 255 gives "ff".
std::string hex(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  if (v == 0) return "0";
  std::string out;
  while (v) {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  }
  return out;
}

std::string url_of(std::string_view path) {
  return std::string(config::PAGE_SCHEME) + "://localhost/" + std::string(path);
}

// 16 bytes from the system's random source, or from the clock and the counter
// when it cannot be read.
std::string new_token() {
  unsigned char bytes[16];
  bool got = false;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // A short read counts as a failure, so a token is never built from partly filled bytes.
    got = ::read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    ::close(fd);
  }
  if (!got) {
    // The time fits in the low 64 bits and the counter fills the high 64, so two tokens from the
    // same nanosecond still differ.
    auto v = now_ns() ^ (static_cast<unsigned __int128>(counter.fetch_add(1)) << 64);
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

std::string escaped(std::string_view segment) { return platform::text::percent_encode_segment(segment); }

std::string keep(std::string bytes) {
  // The low 48 bits wrap after about 78 hours. The counter alone keeps keys apart within a run;
  // the time helps across runs, where it starts again at 0.
  auto time = static_cast<std::uint64_t>(now_ns()) & ((std::uint64_t{1} << 48) - 1);
  // Appended, not "p" + ...: GCC 12 warns falsely (-Wrestrict) on that form at -O3.
  std::string key = "p";
  ((key += std::to_string(counter.fetch_add(1))) += '-') += hex(time);
  {
    std::lock_guard lock(kept_mutex);
    kept.push_back({key, std::make_shared<const std::string>(std::move(bytes))});
    while (kept.size() > TABLE_SIZE) kept.pop_front();
  }
  return url_of(key);
}

std::string mount(const std::filesystem::path& folder, std::string_view file) {
  std::string token;
  {
    std::lock_guard lock(mounts_mutex);
    auto found = std::find_if(mounts.begin(), mounts.end(), [&](const Mount& m) { return m.folder == folder; });
    // A folder mounted again keeps its token, so its earlier addresses go on working, and moves to
    // the back. The folder mounted least recently is therefore dropped first; serving a file does
    // not change the order.
    if (found != mounts.end()) {
      auto entry = std::move(*found);
      mounts.erase(found);
      token = entry.token;
      mounts.push_back(std::move(entry));
    } else {
      token = new_token();
      mounts.push_back({token, folder});
      while (mounts.size() > TABLE_SIZE) mounts.pop_front();
    }
  }
  std::string path;
  bool first = true;
  // Escaped one segment at a time so that the slashes between them remain separators; asset()
  // undoes the escapes.
  for (auto segment : platform::text::split(file, '/')) {
    if (!first) path += '/';
    path += escaped(segment);
    first = false;
  }
  return url_of("f/" + token + "/" + path);
}

Response not_found() { return {404, {{"Content-Type", "text/plain"}}, "no such page"}; }

Response serve(const Request& request) {
  // The path of the URI: after the scheme and host, before any query.
  std::string_view uri = request.uri;
  if (auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    auto slash = uri.find('/');
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  uri = uri.substr(0, uri.find_first_of("?#"));
  while (uri.starts_with('/')) uri.remove_prefix(1);
  if (request.method != "GET") return not_found();

  if (uri.size() >= 2 && uri.starts_with("f/")) {
    auto rest = uri.substr(2);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return not_found();
    auto token = rest.substr(0, slash);
    std::filesystem::path folder;
    {
      std::lock_guard lock(mounts_mutex);
      auto found = std::find_if(mounts.begin(), mounts.end(), [&](const Mount& m) { return m.token == token; });
      if (found == mounts.end()) return not_found();
      // Copied so that the lock is released before the disk is touched.
      folder = found->folder;
    }
    auto file = local_links::asset(folder, rest.substr(slash + 1));
    if (!file) return not_found();
    constexpr std::size_t cap = 20 * 1024 * 1024;
    // Asking for one byte over the cap reveals a file that has grown past it since asset()
    // measured it.
    auto bytes = platform::beneath::read_up_to(file->file->get(), cap + 1, file->size);
    if (!bytes || bytes->size() > cap) return not_found();
    Response r{200, {{"Content-Type", file->content_type}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}}, std::move(*bytes)};
    // These two types can carry scripts when opened as documents. The prefix test allows for the
    // charset that follows "text/html".
    if (file->content_type.starts_with("text/html") || file->content_type.starts_with("image/svg"))
      r.headers.emplace_back("Content-Security-Policy", std::string(SANDBOX));
    return r;
  }

  std::shared_ptr<const std::string> bytes;
  {
    std::lock_guard lock(kept_mutex);
    auto found = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.key == uri; });
    if (found == kept.end()) return not_found();
    bytes = found->bytes;
  }
  return {200,
          {{"Content-Type", "text/html; charset=utf-8"},
           {"Content-Security-Policy", std::string(SANDBOX)},
           {"X-Content-Type-Options", "nosniff"},
           {"Cache-Control", "no-store"}},
          *bytes};
}

}  // namespace pages
