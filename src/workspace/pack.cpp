#include "workspace/pack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "workspace/deploy_md.hpp"

namespace zips {

namespace {

namespace fs = std::filesystem;
namespace text = platform::text;
using client_calls::Outcome;

constexpr std::size_t BUFFER = 8192;
constexpr const char* CAP_MESSAGE = "the zip is over its size limit";

std::string sys(int err) { return platform::files::errno_text(err); }

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The zip's byte stream: a cap on everything written (exactly `limit` bytes
// pass) over an 8192-byte buffer. The zip writer never seeks, so the count of
// accepted bytes is the stream position.
struct Capped {
  int fd;
  std::uint64_t written = 0;
  std::uint64_t limit;
  std::string buffer;
  bool over = false;

  bool flush() {
    bool ok = write_all(fd, buffer.data(), buffer.size());
    buffer.clear();
    return ok;
  }

  static la_ssize_t write_cb(archive* a, void* self, const void* data, size_t n) {
    auto* c = static_cast<Capped*>(self);
    if (c->written + n > c->limit) {
      c->over = true;
      archive_set_error(a, EFBIG, "%s", CAP_MESSAGE);
      return -1;
    }
    c->buffer.append(static_cast<const char*>(data), n);
    if (c->buffer.size() >= BUFFER && !c->flush()) {
      archive_set_error(a, errno, "%s", sys(errno).c_str());
      return -1;
    }
    c->written += n;
    return static_cast<la_ssize_t>(n);
  }
};

struct ArchiveWriter {
  archive* a = archive_write_new();
  ~ArchiveWriter() { archive_write_free(a); }
};

struct Entry {
  archive_entry* e = archive_entry_new();
  ~Entry() { archive_entry_free(e); }
};

// 1980-01-01 00:00:00 on this computer's clock: the zip's DOS time 0x0021, 0.
std::time_t dos_epoch() {
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

Outcome write_error(const Capped& sink, archive* a, std::uint64_t limit, std::string_view at) {
  if (sink.over)
    return client_calls::refused(fmt::format(
        "the zip would be over {} MB (at {}): leave out large files, or ask for it without git's history",
        limit / 1048576, at));
  const char* msg = archive_error_string(a);
  return client_calls::failed(fmt::format("{}: {}", at, msg ? msg : "write error"));
}

void set_entry(Entry& en, const std::string& name, std::uint64_t size, unsigned perm) {
  archive_entry_set_pathname_utf8(en.e, name.c_str());
  archive_entry_set_filetype(en.e, AE_IFREG);
  archive_entry_set_perm(en.e, perm);
  archive_entry_set_size(en.e, static_cast<la_int64_t>(size));
  archive_entry_set_mtime(en.e, dos_epoch(), 0);
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool letter_or_digit(char32_t c) {
  if (c < 128) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  auto loc = utf8_locale();
  return loc && iswalnum_l(static_cast<wint_t>(c), loc);
}

}  // namespace

PackedZip::~PackedZip() {
  if (kept_ || path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
}

std::expected<void, std::string> PackedZip::persist(const fs::path& dest) {
  platform::runtime::may_block("persisting a zip");
  std::error_code ec;
  fs::rename(path_, dest, ec);
  if (!ec) {
    kept_ = true;
    return {};
  }
  fs::copy_file(path_, dest, fs::copy_options::overwrite_existing, ec);
  std::error_code ignored;
  fs::remove(path_, ignored);
  kept_ = true;
  if (ec) return std::unexpected(ec.message());
  return {};
}

platform::Value Packed::summary(std::string_view name) const {
  auto first = [](const std::vector<std::string>& v) {
    platform::Sorted out = platform::Sorted::array();
    for (std::size_t i = 0; i < v.size() && i < 30; ++i) out.push_back(v[i]);
    return out;
  };
  platform::Sorted s;
  s["bytes"] = bytes;
  s["deploy_md"] = deploy_md;
  s["files"] = files.size();
  s["include_git"] = include_git;
  s["left_out"] = {{"folders", first(left_out.folders)},
                   {"gitignored", left_out.gitignored},
                   {"links", left_out.links},
                   {"other", left_out.other},
                   {"secrets", first(left_out.secrets)}};
  s["name"] = std::string(name);
  s["size"] = size;
  return platform::sorted(s);
}

std::string unique() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return fmt::format("{}-{}", getpid(), ns < 0 ? 0 : ns);
}

std::string safe_stem(std::string_view name) {
  std::string_view t = text::trim(name);
  if (t.ends_with(".zip") || t.ends_with(".ZIP")) t.remove_suffix(4);
  std::string out;
  std::size_t pos = 0, count = 0;
  while (pos < t.size() && count < 80) {
    std::size_t start = pos;
    auto c = text::next_scalar(t, pos);
    ++count;
    if (c && (letter_or_digit(*c) || *c == ' ' || *c == '-' || *c == '_' || *c == '.'))
      out.append(t.substr(start, pos - start));
    else
      out += '-';
  }
  auto strip = [](char c) { return c == ' ' || c == '-' || c == '.'; };
  std::size_t b = 0, e = out.size();
  while (b < e && strip(out[b])) ++b;
  while (e > b && strip(out[e - 1])) --e;
  out = out.substr(b, e - b);
  return out.empty() ? "project" : out;
}

std::string zip_name(std::string_view name) { return fmt::format("{}.zip", safe_stem(name)); }

std::expected<Packed, Outcome> pack(const fs::path& folder, std::string_view name, bool include_git,
                                    std::uint64_t limit, const fs::path& temp_dir) {
  platform::runtime::may_block("packing a zip");
  Fd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(client_calls::failed(fmt::format(".: {}", sys(errno))));
  Walk w;
  {
    std::vector<Walk::Ignores> stack;
    if (auto r = w.dir(root.get(), "", "", stack); !r) return std::unexpected(r.error());
  }
  if (include_git) git_files(root.get(), w);
  if (w.files.size() > MAX_FILES)
    return std::unexpected(client_calls::refused(
        fmt::format("the folder has over {} files to pack: too many for one zip", MAX_FILES)));

  bool kept = false;
  for (const auto& f : w.files)
    if (iequal(f, "deploy.md")) kept = true;
  std::string generated = kept ? "" : deploy_md(folder, name, w.files, w.left_out);

  // The temporary zip beside the destination, so the final move is a rename.
  Fd out;
  fs::path tmp;
  for (int attempt = 0;; ++attempt) {
    if (attempt == 16)
      return std::unexpected(client_calls::failed("a file for the zip: no free name for the zip"));
    tmp = temp_dir / fmt::format(".pellora-pack-{}-{}.zip", unique(), attempt);
    out = Fd(open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out) break;
    if (errno != EEXIST) return std::unexpected(client_calls::failed(fmt::format("a file for the zip: {}", sys(errno))));
  }
  Packed packed{PackedZip(tmp), {}, std::move(w.left_out), kept ? "kept" : "generated", 0, 0, include_git};

  Capped sink{out.get(), 0, limit, {}, false};
  ArchiveWriter zw;
  archive_write_set_format_zip(zw.a);
  archive_write_zip_set_compression_deflate(zw.a);
  archive_write_set_options(zw.a, "zip:compression-level=6");
  archive_write_set_options(zw.a, "zip:hdrcharset=UTF-8");
  archive_write_set_bytes_per_block(zw.a, 0);
  if (archive_write_open2(zw.a, &sink, nullptr, Capped::write_cb, nullptr, nullptr) != ARCHIVE_OK)
    return std::unexpected(write_error(sink, zw.a, limit, "the end of the zip"));

  std::vector<char> buf(65536);
  for (std::size_t i = 0; i < w.files.size(); ++i) {
    const auto& rel = w.files[i];
    // Opened without following a link at any step, then judged by what was opened.
    Fd src(open_below(root.get(), w.raw[i], O_RDONLY | O_NONBLOCK));
    if (!src) {
      if (errno == ELOOP || errno == ENOTDIR || errno == ENXIO) continue;
      return std::unexpected(client_calls::failed(fmt::format("{}: {}", rel, sys(errno))));
    }
    struct stat st {};
    if (fstat(src.get(), &st) != 0) return std::unexpected(client_calls::failed(fmt::format("{}: {}", rel, sys(errno))));
    if (!S_ISREG(st.st_mode)) continue;
    Entry en;
    set_entry(en, rel, static_cast<std::uint64_t>(st.st_size), (st.st_mode & 0111) ? 0755 : 0644);
    if (archive_write_header(zw.a, en.e) < ARCHIVE_WARN)
      return std::unexpected(write_error(sink, zw.a, limit, rel));
    std::uint64_t left = static_cast<std::uint64_t>(st.st_size);
    while (left > 0) {
      ssize_t n = read(src.get(), buf.data(), std::min<std::uint64_t>(buf.size(), left));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(client_calls::failed(fmt::format("{}: {}", rel, sys(errno))));
      if (n == 0) break;
      if (archive_write_data(zw.a, buf.data(), static_cast<std::size_t>(n)) < 0)
        return std::unexpected(write_error(sink, zw.a, limit, rel));
      left -= static_cast<std::uint64_t>(n);
      packed.bytes += static_cast<std::uint64_t>(n);
    }
    if (archive_write_finish_entry(zw.a) < ARCHIVE_WARN) return std::unexpected(write_error(sink, zw.a, limit, rel));
    packed.files.push_back(rel);
  }
  if (!kept) {
    Entry en;
    set_entry(en, "DEPLOY.md", generated.size(), 0644);
    if (archive_write_header(zw.a, en.e) < ARCHIVE_WARN ||
        (!generated.empty() && archive_write_data(zw.a, generated.data(), generated.size()) < 0) ||
        archive_write_finish_entry(zw.a) < ARCHIVE_WARN)
      return std::unexpected(write_error(sink, zw.a, limit, "DEPLOY.md"));
    packed.files.push_back("DEPLOY.md");
    packed.bytes += generated.size();
  }
  if (archive_write_close(zw.a) != ARCHIVE_OK)
    return std::unexpected(write_error(sink, zw.a, limit, "the end of the zip"));
  if (!sink.flush() || fdatasync(out.get()) != 0)
    return std::unexpected(client_calls::failed(fmt::format("the end of the zip: {}", sys(errno))));
  struct stat zst {};
  if (fstat(out.get(), &zst) != 0) return std::unexpected(client_calls::failed(fmt::format("the zip: {}", sys(errno))));
  packed.size = static_cast<std::uint64_t>(zst.st_size);
  return packed;
}

std::expected<Copied, Outcome> copy_into(const fs::path& folder, const fs::path& dest, std::uint64_t cap) {
  platform::runtime::may_block("copying a folder");
  Fd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(client_calls::failed(fmt::format("{}: {}", folder.string(), sys(errno))));
  Walk w;
  {
    std::vector<Walk::Ignores> stack;
    if (auto r = w.dir(root.get(), "", "", stack); !r) return std::unexpected(r.error());
  }
  Copied copied{{}, std::move(w.left_out)};
  std::uint64_t total = 0;
  std::vector<char> buf(65536);
  for (std::size_t i = 0; i < w.files.size(); ++i) {
    Fd src(open_below(root.get(), w.raw[i], O_RDONLY | O_NONBLOCK));
    if (!src) continue;
    struct stat st {};
    if (fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    total += static_cast<std::uint64_t>(st.st_size);
    if (total > cap)
      return std::unexpected(client_calls::refused(
          fmt::format("the folder's files are over {} MB: too much to copy", cap / 1048576)));
    fs::path target = dest;
    for (auto part : text::split(w.raw[i], '/')) target /= std::string(part);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      return std::unexpected(
          client_calls::failed(fmt::format("{}: {}", text::lossy(target.parent_path().string()), ec.message())));
    auto shown = text::lossy(target.string());
    Fd dst(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!dst) return std::unexpected(client_calls::failed(fmt::format("{}: {}", shown, sys(errno))));
    while (true) {
      ssize_t n = read(src.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(client_calls::failed(fmt::format("{}: {}", w.files[i], sys(errno))));
      if (n == 0) break;
      if (!write_all(dst.get(), buf.data(), static_cast<std::size_t>(n)))
        return std::unexpected(client_calls::failed(fmt::format("{}: {}", shown, sys(errno))));
    }
    fchmod(dst.get(), (st.st_mode & 0111) ? 0755 : 0644);
    copied.files.push_back(w.files[i]);
  }
  return copied;
}

}  // namespace zips
