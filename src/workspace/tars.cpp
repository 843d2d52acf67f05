#include "workspace/tars.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "workspace/walk.hpp"

namespace archives {

namespace {

namespace fs = std::filesystem;
namespace text = platform::text;
using client_calls::Outcome;
using zips::MiB;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > U64_MAX / b ? U64_MAX : a * b; }

struct Suffix {
  std::string_view text;
  Kind kind;
};
constexpr std::array<Suffix, 9> SUFFIXES = {{{".tar.gz", tar_gz},
                                              {".tar.bz2", tar_bz2},
                                              {".tar.xz", tar_xz},
                                              {".tgz", tar_gz},
                                              {".tbz2", tar_bz2},
                                              {".tbz", tar_bz2},
                                              {".txz", tar_xz},
                                              {".tar", tar},
                                              {".zip", zip}}};

// The name as the reader gives it: UTF-8 where the archive says so (a pax
// path), else the header's bytes, which name the file on disk as they are.
std::string entry_name(archive_entry* e) {
  const char* p = archive_entry_pathname_utf8(e);
  if (!p) p = archive_entry_pathname(e);
  return p ? p : "";
}

// The second pass: the kept entries' data into the staging folder.
std::expected<std::pair<std::uint64_t, std::uint64_t>, Outcome> write_tar(const fs::path& path, Kind kind,
                                                                          const std::vector<zips::Entry>& entries,
                                                                          bool strip, const fs::path& staging,
                                                                          const zips::Limits& limits) {
  std::map<std::uint64_t, const zips::Entry*> by_index;
  for (const auto& e : entries) by_index[e.index] = &e;
  auto reader = open_tar(path, kind, limits);
  if (!reader) return std::unexpected(reader.error());
  std::uint64_t index = 0, files = 0, written = 0;
  std::size_t skip = strip ? 1 : 0;
  while (true) {
    auto next = (*reader)->next();
    if (!next) return std::unexpected(zips::unreadable(next.error()));
    if (!*next) break;
    auto found = by_index.find(index++);
    if (found == by_index.end()) continue;
    const auto& entry = *found->second;
    if (entry.parts.size() <= skip) continue;
    std::string name = text::lossy(zips::joined(entry.parts, skip));
    fs::path target = staging;
    for (std::size_t i = skip; i < entry.parts.size(); ++i) target /= entry.parts[i];
    std::error_code ec;
    if (entry.is_dir) {
      zips::make_folders(target, ec);
      if (ec) return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, ec.message())));
      continue;
    }
    zips::make_folders(target.parent_path(), ec);
    if (ec) return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, ec.message())));
    zips::Fd out(zips::create_new(target));
    if (!out)
      return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, platform::files::errno_text(errno))));
    std::uint64_t allowed = std::min(limits.max_bytes - std::min(limits.max_bytes, written), limits.per_file);
    std::uint64_t copied = 0;
    while (copied <= allowed) {
      auto n = (*reader)->data();
      if (!n) {
        auto msg = fmt::format("{}: {}", name, n.error());
        if (msg.find(zips::OVER_LIMIT) != std::string::npos)
          return std::unexpected(client_calls::refused(fmt::format("refused: {}", zips::OVER_LIMIT)));
        if (msg.find(zips::OVER_RATIO) != std::string::npos)
          return std::unexpected(client_calls::refused(zips::bomb("the archive", 100)));
        return std::unexpected(client_calls::failed(fmt::format("not an archive that can be read: {}", msg)));
      }
      if (n->empty()) break;
      auto take = n->substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(n->size(), allowed + 1 - copied)));
      if (auto w = platform::files::write_all(out.get(), take); !w)
        return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, w.error())));
      copied += take.size();
    }
    if (copied > allowed)
      return std::unexpected(client_calls::refused(fmt::format(
          "refused: {} extracts to more than the archive says, or over the limit ({} MB a file, {} MB in all)", name,
          limits.per_file / MiB, limits.max_bytes / MiB)));
    fchmod(out.get(), (entry.mode & 0111) ? 0755 : 0644);
    ++files;
    written += copied;
  }
  return std::pair{files, written};
}

}  // namespace

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case zip: return "zip";
    case tar: return "tar";
    case tar_gz: return "tar.gz";
    case tar_bz2: return "tar.bz2";
    case tar_xz: return "tar.xz";
  }
  return "";
}

std::optional<std::pair<Kind, std::size_t>> kind_of(std::string_view file_name) {
  auto lower = text::ascii_lower(file_name);
  for (const auto& s : SUFFIXES)
    if (lower.size() > s.text.size() && lower.ends_with(s.text)) return std::pair{s.kind, s.text.size()};
  return std::nullopt;
}

std::optional<std::uint64_t> size_text(std::string_view in) {
  std::string t(text::trim(in));
  for (auto& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (t.ends_with("IB")) t.resize(t.size() - 2);
  else if (t.ends_with("B")) t.resize(t.size() - 1);
  if (t.empty()) return std::nullopt;
  int shift = 0;
  switch (t.back()) {
    case 'K': shift = 10; break;
    case 'M': shift = 20; break;
    case 'G': shift = 30; break;
    case 'T': shift = 40; break;
    default: break;
  }
  if (shift) t.pop_back();
  std::string_view num = text::trim(t);
  if (!num.empty() && num[0] == '+') num.remove_prefix(1);
  if (num.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : num) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (U64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (shift && v > (U64_MAX >> shift)) return std::nullopt;
  v <<= shift;
  if (v == 0) return std::nullopt;
  return v;
}

std::uint64_t env_size(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !text::is_utf8(v)) return fallback;
  return size_text(v).value_or(fallback);
}

zips::Limits limits() {
  std::uint64_t bytes = env_size("PELLORA_EXTRACT_MAX_BYTES", 4294967296ULL);
  return {true, 100, env_size("PELLORA_EXTRACT_MAX_ENTRIES", 100000), bytes, bytes};
}

std::uint64_t archive_bytes() { return std::max(limits().max_bytes, env_size("PELLORA_MAX_DOWNLOAD", 2147483648ULL)); }

TarReader::~TarReader() {
  if (a_) archive_read_free(a_);
}

long TarReader::read_cb(archive* a, void* self, const void** out) {
  auto* t = static_cast<TarReader*>(self);
  // Blocks alternate between two buffers, so the one before the latest stays
  // as it was: the header just read is in one of them.
  t->latest_ ^= 1;
  auto& block = t->blocks_[t->latest_];
  auto n = t->src_->read(block.bytes.data(), block.bytes.size());
  if (!n) {
    t->err_ = n.error();
    archive_set_error(a, EIO, "%s", t->err_.c_str());
    return -1;
  }
  block.at = t->streamed_;
  block.len = *n;
  t->streamed_ += *n;
  *out = block.bytes.data();
  return static_cast<long>(*n);
}

bool TarReader::gnu_sparse() const {
  // The entry's own header is the block before its data; a GNU sparse file
  // has the type 'S' there. The reader says so only through the map, which
  // may be empty.
  auto data = static_cast<std::uint64_t>(archive_filter_bytes(a_, 0));
  if (data < 512) return false;
  std::uint64_t at = data - 512 + 156;
  for (const auto& b : blocks_)
    if (at >= b.at && at < b.at + b.len) return b.bytes[static_cast<std::size_t>(at - b.at)] == 'S';
  return false;
}

std::string TarReader::error_text() {
  if (!err_.empty()) return err_;
  const char* m = archive_error_string(a_);
  return m ? m : "unreadable tar";
}

std::expected<archive_entry*, std::string> TarReader::next() {
  archive_entry* e = nullptr;
  int rc = archive_read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return nullptr;
  if (rc < ARCHIVE_WARN) return std::unexpected(error_text());
  return e;
}

std::expected<std::string_view, std::string> TarReader::data() {
  return archives::data_block(a_, [this] { return error_text(); });
}

std::expected<std::unique_ptr<TarReader>, Outcome> open_tar(const fs::path& path, Kind kind,
                                                           const zips::Limits& limits, bool verify) {
  platform::runtime::may_block("reading a tar");
  if (kind == zip) return std::unexpected(client_calls::failed("a zip is not a tar"));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(zips::unreadable(platform::files::errno_text(errno)));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return std::unexpected(zips::unreadable(platform::files::errno_text(e)));
  }
  std::uint64_t cap = sat_add(limits.max_bytes, sat_mul(sat_add(limits.max_entries, 16), 4096));
  std::string message = zips::OVER_LIMIT;
  if (kind != tar && limits.ratio_on) {
    std::uint64_t ratio_cap = std::max<std::uint64_t>(sat_mul(static_cast<std::uint64_t>(st.st_size), limits.ratio), MiB);
    if (ratio_cap < cap) {
      cap = ratio_cap;
      message = zips::OVER_RATIO;
    }
  }
  auto src = file_source(fd);
  if (kind == tar_gz) src = gzip_source(std::move(src), verify);
  if (kind == tar_bz2) src = bzip2_source(std::move(src));
  if (kind == tar_xz) src = xz_source(std::move(src), verify);
  auto reader = std::unique_ptr<TarReader>(new TarReader());
  reader->src_ = capped(std::move(src), cap, message);
  for (auto& b : reader->blocks_) b.bytes.resize(65536);
  reader->a_ = archive_read_new();
  archive_read_support_format_tar(reader->a_);
  if (archive_read_open(reader->a_, reader.get(), nullptr, &TarReader::read_cb, nullptr) != ARCHIVE_OK)
    return std::unexpected(zips::unreadable(reader->error_text()));
  return reader;
}

std::expected<zips::Unpacked, Outcome> unpack_tar(const fs::path& path, Kind kind, const fs::path& dest,
                                                  const zips::Limits& limits) {
  zips::Unpacked result;
  std::vector<zips::Entry> kept;
  {
    auto reader = open_tar(path, kind, limits, false);
    if (!reader) return std::unexpected(reader.error());
    std::set<std::string> seen;
    std::uint64_t index = 0, count = 0, total = 0;
    while (true) {
      auto next = (*reader)->next();
      if (!next) return std::unexpected(zips::unreadable(next.error()));
      archive_entry* e = *next;
      if (!e) break;
      std::uint64_t at = index++;
      std::string raw = entry_name(e);
      std::string name = text::lossy(raw);
      auto type = archive_entry_filetype(e);
      if (archive_entry_hardlink(e) || type == AE_IFLNK)
        return std::unexpected(
            client_calls::refused(fmt::format("refused: {} is a link (links are never extracted)", name)));
      if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_sparse_count(e) > 0 || (*reader)->gnu_sparse())
        return std::unexpected(
            client_calls::refused(fmt::format("refused: {} is a device or another special file", name)));
      if (++count > limits.max_entries)
        return std::unexpected(client_calls::refused(fmt::format(
            "the archive has over {} entries; at most {} are extracted", limits.max_entries, limits.max_entries)));
      auto parts = zips::entry_parts(raw);
      if (!parts) return std::unexpected(client_calls::refused(fmt::format("refused: {}", parts.error())));
      if (parts->empty()) continue;
      if (zips::left_behind(*parts)) {
        result.skipped.push_back(text::lossy(zips::joined(*parts)));
        continue;
      }
      bool is_dir = type == AE_IFDIR;
      if (!is_dir) {
        auto joined = zips::joined(*parts);
        auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(e), 0));
        if (size > limits.per_file)
          return std::unexpected(client_calls::refused(fmt::format(
              "refused: {} would be {} MB; at most {} MB a file", text::lossy(joined), size / MiB, limits.per_file / MiB)));
        total = sat_add(total, size);
        if (!seen.insert(text::ascii_lower(joined)).second)
          return std::unexpected(
              client_calls::refused(fmt::format("refused: two entries for {}", text::lossy(joined))));
      }
      kept.push_back({std::move(*parts), at, static_cast<std::uint32_t>(archive_entry_perm(e)), is_dir});
    }
    if (total > limits.max_bytes)
      return std::unexpected(client_calls::refused(
          fmt::format("the archive would extract to {} MB; at most {} MB", total / MiB, limits.max_bytes / MiB)));
  }
  auto top = zips::layout(kept);
  if (!top) return std::unexpected(top.error());
  result.top_folder = *top;
  if (result.top_folder) result.top_folder = text::lossy(*result.top_folder);
  auto staging = zips::staging_for(dest);
  if (!staging) return std::unexpected(staging.error());
  auto counts = write_tar(path, kind, kept, result.top_folder.has_value(), *staging, limits);
  if (!counts) {
    zips::remove_staging(*staging);
    return std::unexpected(counts.error());
  }
  if (auto placed = zips::place(*staging, dest); !placed) {
    zips::remove_staging(*staging);
    return std::unexpected(placed.error());
  }
  result.files = counts->first;
  result.bytes = counts->second;
  return result;
}

}  // namespace archives
