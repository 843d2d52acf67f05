#include "workspace/tars.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <limits>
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

// The header rules of an extraction, entry by entry in archive order.
class Rules {
 public:
  explicit Rules(const zips::Limits& limits) : limits_(limits) {}

  // The entry kept, nullptr for one passed over or left behind, or the refusal.
  std::expected<const zips::Entry*, Outcome> take(archive_entry* e, const TarReader& reader) {
    std::uint64_t at = index_++;
    std::string raw = entry_name(e);
    std::string name = text::lossy(raw);
    auto type = archive_entry_filetype(e);
    if (archive_entry_hardlink(e) || type == AE_IFLNK)
      return std::unexpected(
          client_calls::refused(fmt::format("refused: {} is a link (links are never extracted)", name)));
    if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_sparse_count(e) > 0 || reader.gnu_sparse())
      return std::unexpected(client_calls::refused(fmt::format("refused: {} is a device or another special file", name)));
    if (++count_ > limits_.max_entries)
      return std::unexpected(client_calls::refused(fmt::format(
          "the archive has over {} entries; at most {} are extracted", limits_.max_entries, limits_.max_entries)));
    auto parts = zips::entry_parts(raw);
    if (!parts) return std::unexpected(client_calls::refused(fmt::format("refused: {}", parts.error())));
    if (parts->empty()) return nullptr;
    if (zips::left_behind(*parts)) {
      skipped.push_back(text::lossy(zips::joined(*parts)));
      return nullptr;
    }
    bool is_dir = type == AE_IFDIR;
    if (!is_dir) {
      auto joined = zips::joined(*parts);
      auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(e), 0));
      if (size > limits_.per_file)
        return std::unexpected(client_calls::refused(fmt::format(
            "refused: {} would be {} MB; at most {} MB a file", text::lossy(joined), size / MiB, limits_.per_file / MiB)));
      total_ = sat_add(total_, size);
      if (!seen_.insert(text::ascii_lower(joined)).second)
        return std::unexpected(client_calls::refused(fmt::format("refused: two entries for {}", text::lossy(joined))));
    }
    kept.push_back({std::move(*parts), at, static_cast<std::uint32_t>(archive_entry_perm(e)), is_dir});
    return &kept.back();
  }

  bool over_total() const { return total_ > limits_.max_bytes; }

  // Once every header is read: the total's refusal, the layout's, or the top
  // folder as the archive spells it.
  std::expected<std::optional<std::string>, Outcome> finish() const {
    if (over_total())
      return std::unexpected(client_calls::refused(
          fmt::format("the archive would extract to {} MB; at most {} MB", total_ / MiB, limits_.max_bytes / MiB)));
    return zips::layout(kept);
  }

  std::vector<zips::Entry> kept;
  std::vector<std::string> skipped;

 private:
  const zips::Limits& limits_;
  std::set<std::string> seen_;
  std::uint64_t index_ = 0, count_ = 0, total_ = 0;
};

// Every header read with the data passed over and the checks off: the answer
// of the rules alone, or the top folder.
std::expected<std::optional<std::string>, Outcome> header_pass(const fs::path& path, Kind kind,
                                                               const zips::Limits& limits) {
  auto reader = open_tar(path, kind, limits, false);
  if (!reader) return std::unexpected(reader.error());
  Rules rules(limits);
  while (true) {
    auto next = (*reader)->next();
    if (!next) return std::unexpected(zips::unreadable(next.error()));
    if (!*next) return rules.finish();
    if (auto taken = rules.take(*next, **reader); !taken) return std::unexpected(taken.error());
  }
}

// A read error met while a file's data is written, `name` being the file's.
Outcome read_fault(std::string_view name, std::string_view error) {
  auto msg = fmt::format("{}: {}", name, error);
  if (msg.find(zips::OVER_LIMIT) != std::string::npos)
    return client_calls::refused(fmt::format("refused: {}", zips::OVER_LIMIT));
  if (msg.find(zips::OVER_RATIO) != std::string::npos) return client_calls::refused(zips::bomb("the archive", 100));
  return client_calls::failed(fmt::format("not an archive that can be read: {}", msg));
}

// One decoding pass: each entry is judged by the rules and, when kept, written
// at once beneath the staging folder with its whole name (the top folder is
// known only at the end, and is what gets placed). What the writing meets
// first waits until every header is read, since any refusal of the rules
// comes before it; the writing stops there, and so does it once the total is
// over its limit.
class Extraction {
 public:
  Extraction(const fs::path& path, Kind kind, const fs::path& dest, const zips::Limits& limits)
      : path_(path), kind_(kind), dest_(dest), limits_(limits), rules_(limits), staging_(zips::staging_for(dest)) {}
  ~Extraction() {
    if (staging_ && !placed_) zips::remove_staging(*staging_);
  }

  std::expected<zips::Unpacked, Outcome> run() {
    auto opened = open_tar(path_, kind_, limits_);
    if (!opened) {
      Outcome e = opened.error();
      return std::unexpected(damaged({{}, [e](const std::string&) { return e; }}));
    }
    reader_ = std::move(*opened);
    while (true) {
      auto next = reader_->next();
      if (!next) return std::unexpected(read_failed(next.error(), nullptr));
      if (!*next) break;
      auto taken = rules_.take(*next, *reader_);
      if (!taken) return std::unexpected(taken.error());
      if (!*taken || !writing()) continue;
      if (auto w = write(**taken); !w) return std::unexpected(w.error());
    }
    auto top = rules_.finish();
    if (!top) return std::unexpected(top.error());
    if (!staging_) return std::unexpected(staging_.error());
    if (fault_) return std::unexpected(fault_->answer(shown(fault_->parts, *top)));
    if (auto p = zips::place(*staging_, dest_, top->value_or("")); !p) return std::unexpected(p.error());
    placed_ = true;
    zips::Unpacked result;
    result.skipped = std::move(rules_.skipped);
    if (*top) result.top_folder = text::lossy(**top);
    result.files = files_;
    result.bytes = written_;
    return result;
  }

 private:
  // What the writing met, answered with the entry's name once the top folder is known.
  struct Fault {
    std::vector<std::string> parts;
    std::function<Outcome(const std::string& name)> answer;
  };

  bool writing() const { return staging_ && !fault_ && !rules_.over_total(); }

  static std::string shown(const std::vector<std::string>& parts, const std::optional<std::string>& top) {
    return text::lossy(zips::joined(parts, top && !parts.empty() ? 1 : 0));
  }

  // A read error; `entry` is the file whose data was being written, if any.
  Outcome read_failed(const std::string& error, const zips::Entry* entry) {
    // The header pass meets the same error at the same byte, before anything.
    if (reader_->stream_failed()) return zips::unreadable(error);
    if (entry) return damaged({entry->parts, [error](const std::string& name) { return read_fault(name, error); }});
    return damaged({{}, [error](const std::string&) { return zips::unreadable(error); }});
  }

  // A checksum, or an error of the tar reader whose text may depend on how
  // far the data was read: the header pass, checks off, is asked for its
  // answer; only when it has none is the damage the writing's.
  Outcome damaged(const Fault& here) {
    auto top = header_pass(path_, kind_, limits_);
    if (!top) return top.error();
    if (!staging_) return staging_.error();
    const Fault& first = fault_ ? *fault_ : here;
    return first.answer(shown(first.parts, *top));
  }

  std::expected<void, Outcome> write(const zips::Entry& entry) {
    fs::path target = *staging_;
    for (const auto& part : entry.parts) target /= part;
    auto stop = [&](std::function<Outcome(const std::string&)> answer) -> std::expected<void, Outcome> {
      fault_ = Fault{entry.parts, std::move(answer)};
      return {};
    };
    auto system = [](std::string why) {
      return [why](const std::string& name) { return client_calls::failed(fmt::format("{}: {}", name, why)); };
    };
    std::error_code ec;
    if (entry.is_dir) {
      zips::make_folders(target, ec);
      if (ec) return stop(system(ec.message()));
      return {};
    }
    zips::make_folders(target.parent_path(), ec);
    if (ec) return stop(system(ec.message()));
    zips::Fd out(zips::create_new(target));
    if (!out) return stop(system(platform::files::errno_text(errno)));
    std::uint64_t allowed = std::min(limits_.max_bytes - std::min(limits_.max_bytes, written_), limits_.per_file);
    std::uint64_t copied = 0;
    while (copied <= allowed) {
      auto n = reader_->data();
      if (!n) return std::unexpected(read_failed(n.error(), &entry));
      if (n->empty()) break;
      auto take = n->substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(n->size(), allowed + 1 - copied)));
      if (auto w = platform::files::write_all(out.get(), take); !w) return stop(system(w.error()));
      copied += take.size();
    }
    if (copied > allowed)
      return stop([per = limits_.per_file, all = limits_.max_bytes](const std::string& name) {
        return client_calls::refused(fmt::format(
            "refused: {} extracts to more than the archive says, or over the limit ({} MB a file, {} MB in all)", name,
            per / MiB, all / MiB));
      });
    fchmod(out.get(), (entry.mode & 0111) ? 0755 : 0644);
    ++files_;
    written_ += copied;
    return {};
  }

  const fs::path& path_;
  Kind kind_;
  const fs::path& dest_;
  const zips::Limits& limits_;
  Rules rules_;
  // Made before the pass, so files can go in as they are read; its error
  // comes after every refusal of the rules.
  std::expected<fs::path, Outcome> staging_;
  std::unique_ptr<TarReader> reader_;
  std::optional<Fault> fault_;
  std::uint64_t files_ = 0, written_ = 0;
  bool placed_ = false;
};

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

bool TarReader::stream_failed() const { return !err_.empty() && !src_->check_failed(); }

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
  return Extraction(path, kind, dest, limits).run();
}

}  // namespace archives
