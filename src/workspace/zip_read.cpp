#include "workspace/zip_read.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/text.hpp"

namespace zips {

namespace {

constexpr std::uint32_t EOCD = 0x06054b50, LOCATOR = 0x07064b50, EOCD64 = 0x06064b50, CENTRAL = 0x02014b50,
                        LOCAL = 0x04034b50;

std::uint16_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t u32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(u16(s, at)) | (static_cast<std::uint32_t>(u16(s, at + 2)) << 16);
}
std::uint64_t u64(std::string_view s, std::size_t at) {
  return static_cast<std::uint64_t>(u32(s, at)) | (static_cast<std::uint64_t>(u32(s, at + 4)) << 32);
}

std::expected<std::string, std::string> pread_exact(int fd, std::uint64_t at, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, out.data() + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(platform::files::errno_text(errno));
    if (r == 0) return std::unexpected(std::string("unexpected end of file"));
    got += static_cast<std::size_t>(r);
  }
  return out;
}

}  // namespace

std::expected<ZipReader, std::string> ZipReader::open(int fd) {
  ZipReader z;
  z.fd_ = fd;
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected(platform::files::errno_text(errno));
  z.size_ = static_cast<std::uint64_t>(st.st_size);
  if (z.size_ < 22) return std::unexpected(std::string("no end of central directory (not a zip)"));
  std::uint64_t tail_len = std::min<std::uint64_t>(z.size_, 65535 + 22);
  auto tail = pread_exact(fd, z.size_ - tail_len, static_cast<std::size_t>(tail_len));
  if (!tail) return std::unexpected(tail.error());
  std::optional<std::size_t> at;
  for (std::size_t i = tail->size() - 22 + 1; i-- > 0;) {
    if (u32(*tail, i) == EOCD && i + 22 + u16(*tail, i + 20) <= tail->size()) {
      at = i;
      break;
    }
  }
  if (!at) return std::unexpected(std::string("no end of central directory (not a zip)"));
  std::uint64_t eocd_pos = z.size_ - tail_len + *at;
  if (u16(*tail, *at + 4) != 0 || u16(*tail, *at + 6) != 0)
    return std::unexpected(std::string("a zip split over several disks"));
  z.count_ = u16(*tail, *at + 10);
  z.cd_size_ = u32(*tail, *at + 12);
  z.cd_offset_ = u32(*tail, *at + 16);
  bool wide = z.count_ == 0xFFFF || z.cd_size_ == 0xFFFFFFFF || z.cd_offset_ == 0xFFFFFFFF;
  if (eocd_pos >= 20) {
    auto loc = pread_exact(fd, eocd_pos - 20, 20);
    if (loc && u32(*loc, 0) == LOCATOR) {
      std::uint64_t pos = u64(*loc, 8);
      auto rec = pread_exact(fd, pos, 56);
      if (!rec || u32(*rec, 0) != EOCD64) return std::unexpected(std::string("a broken zip64 end of directory"));
      z.count_ = u64(*rec, 32);
      z.cd_size_ = u64(*rec, 40);
      z.cd_offset_ = u64(*rec, 48);
      eocd_pos = pos;
      wide = false;
    }
  }
  if (wide) return std::unexpected(std::string("a broken zip64 end of directory"));
  if (z.cd_offset_ > eocd_pos || z.cd_size_ > eocd_pos - z.cd_offset_)
    return std::unexpected(std::string("the central directory lies outside the file"));
  // Every entry takes at least 46 bytes of the directory.
  if (z.count_ > z.cd_size_ / 46) return std::unexpected(std::string("the central directory is shorter than its entries"));
  z.cursor_ = z.cd_offset_;
  return z;
}

std::expected<std::string_view, std::string> ZipReader::bytes(std::uint64_t at, std::size_t n) {
  std::uint64_t end = cd_offset_ + cd_size_;
  if (at + n > end) return std::unexpected(std::string("an entry runs past the central directory"));
  if (at < buf_at_ || at + n > buf_at_ + buf_.size()) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, std::max<std::size_t>(n, 8192)));
    auto got = pread_exact(fd_, at, want);
    if (!got) return std::unexpected(got.error());
    buf_ = std::move(*got);
    buf_at_ = at;
  }
  return std::string_view(buf_).substr(static_cast<std::size_t>(at - buf_at_), n);
}

std::expected<ZipEntry, std::string> ZipReader::next() {
  if (read_ >= count_) return std::unexpected(std::string("no more entries"));
  auto head = bytes(cursor_, 46);
  if (!head) return std::unexpected(head.error());
  std::string h(*head);
  if (u32(h, 0) != CENTRAL) return std::unexpected(std::string("a broken central directory entry"));
  ZipEntry e;
  e.index = read_;
  std::uint16_t made = u16(h, 4), flags = u16(h, 8);
  e.method = u16(h, 10);
  e.crc = u32(h, 16);
  e.compressed = u32(h, 20);
  e.size = u32(h, 24);
  std::size_t nlen = u16(h, 28), xlen = u16(h, 30), clen = u16(h, 32);
  std::uint32_t external = u32(h, 38);
  e.offset = u32(h, 42);
  auto rest = bytes(cursor_ + 46, nlen + xlen);
  if (!rest) return std::unexpected(rest.error());
  e.name = platform::text::lossy(rest->substr(0, nlen));
  std::string extra(rest->substr(nlen));
  // The zip64 extra field holds, in order, the values the header marks as too large.
  for (std::size_t i = 0; i + 4 <= extra.size();) {
    std::uint16_t id = u16(extra, i), len = u16(extra, i + 2);
    if (i + 4 + len > extra.size()) break;
    if (id == 0x0001) {
      std::size_t p = i + 4, end = i + 4 + len;
      auto take = [&](std::uint64_t& v) {
        if (v == 0xFFFFFFFF && p + 8 <= end) {
          v = u64(extra, p);
          p += 8;
        }
      };
      take(e.size);
      take(e.compressed);
      take(e.offset);
    }
    i += 4 + len;
  }
  e.encrypted = (flags & 0x0001) != 0 || (flags & 0x0040) != 0 || e.method == 99;
  unsigned host = made >> 8;
  if (host == 3) {
    e.mode = external >> 16;
  } else if (host == 0 && (external & 0xFF) != 0) {
    e.mode = (external & 0x10) ? 040775 : 0100664;
    if (external & 0x01) e.mode &= ~0222u | 0170000u;
  }
  cursor_ += 46 + nlen + xlen + clen;
  ++read_;
  return e;
}

std::expected<std::uint64_t, std::string> ZipReader::data_start(const ZipEntry& e) const {
  if (e.offset + 30 > cd_offset_) return std::unexpected(fmt::format("{}: its data lies outside the zip", e.name));
  auto h = pread_exact(fd_, e.offset, 30);
  if (!h) return std::unexpected(h.error());
  if (u32(*h, 0) != LOCAL) return std::unexpected(fmt::format("{}: a broken local header", e.name));
  std::uint64_t start = e.offset + 30 + u16(*h, 26) + u16(*h, 28);
  if (start > cd_offset_ || e.compressed > cd_offset_ - start)
    return std::unexpected(fmt::format("{}: its data lies outside the zip", e.name));
  return start;
}

std::expected<std::uint32_t, std::string> ZipReader::read_data(
    const ZipEntry& e, const std::function<std::expected<bool, std::string>(std::string_view)>& sink) const {
  auto start = e.data ? std::expected<std::uint64_t, std::string>(e.data) : data_start(e);
  if (!start) return std::unexpected(start.error());
  if (e.method != 0 && e.method != 8)
    return std::unexpected(fmt::format("compression method {} is not supported", e.method));
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  // Reused across entries: a fresh pair per file would cost more than small files do.
  thread_local std::vector<char> in(65536), out(65536);
  std::uint64_t pos = *start, left = e.compressed;
  z_stream zs{};
  bool deflated = e.method == 8;
  if (deflated && inflateInit2(&zs, -15) != Z_OK) return std::unexpected(std::string("zlib could not start"));
  struct End {
    z_stream* zs;
    bool on;
    ~End() {
      if (on) inflateEnd(zs);
    }
  } end{&zs, deflated};
  bool done = false;
  while (!done) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), left));
    if (n == 0 && !deflated) break;
    if (n > 0) {
      for (std::size_t got = 0; got < n;) {
        ssize_t r = pread(fd_, in.data() + got, n - got, static_cast<off_t>(pos + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(platform::files::errno_text(errno));
        if (r == 0) return std::unexpected(std::string("unexpected end of file"));
        got += static_cast<std::size_t>(r);
      }
      pos += n;
      left -= n;
    }
    if (!deflated) {
      crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(n)));
      auto go = sink(std::string_view(in.data(), n));
      if (!go) return std::unexpected(go.error());
      if (!*go) return crc;
      continue;
    }
    if (n == 0) return std::unexpected(std::string("the compressed data ends early"));
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return std::unexpected(std::string(zs.msg ? zs.msg : "invalid compressed data"));
      std::size_t made = out.size() - zs.avail_out;
      if (made > 0) {
        crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(made)));
        auto go = sink(std::string_view(out.data(), made));
        if (!go) return std::unexpected(go.error());
        if (!*go) return crc;
      }
      if (rc == Z_STREAM_END) {
        done = true;
        break;
      }
    } while (zs.avail_out == 0);
  }
  return crc;
}

}  // namespace zips
