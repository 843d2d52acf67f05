/*
 * Builds a .tar.gz in memory. file() emits a header block and the padded contents, and everything
 * goes through put(), which updates the checksum and length of the uncompressed tar and appends
 * the deflated bytes to out_. finish() ends the tar and the deflate stream, then adds the gzip
 * tail. After a fault the stream is incomplete and the writer has to be dropped.
 */
#include "skills/targz.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace targz {

namespace {

constexpr std::size_t BLOCK = 512;
// ID1 ID2, deflate, no flags, time 0, extra flags 0, operating system unknown.
constexpr unsigned char GZIP_HEAD[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};

// Zero-padded octal with a closing NUL: width 8 turns 0644 into "0000644". The value must fit in
// width - 1 digits, so the 12-byte size field takes sizes below 8 GiB.
void octal(char* field, std::size_t width, std::uint64_t value) {
  auto text = fmt::format("{:0{}o}", value, width - 1);
  std::memcpy(field, text.data(), width - 1);
  field[width - 1] = '\0';
}

void le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

Writer::Writer(std::size_t max_bytes) : max_(max_bytes) {
  out_.assign(reinterpret_cast<const char*>(GZIP_HEAD), sizeof GZIP_HEAD);
  // Raw deflate at level 6; the gzip head and tail are this writer's own.
  open_ = deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
}

Writer::~Writer() {
  if (open_) deflateEnd(&z_);
}

std::expected<void, Writer::Fault> Writer::put(std::string_view bytes, int flush) {
  if (!open_) return std::unexpected(Fault::zlib);
  crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(bytes.data()),
                                          static_cast<uInt>(bytes.size())));
  size_ += static_cast<std::uint32_t>(bytes.size());
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z_.avail_in = static_cast<uInt>(bytes.size());
  std::array<char, 65536> buf;
  int rc;
  do {
    z_.next_out = reinterpret_cast<Bytef*>(buf.data());
    z_.avail_out = static_cast<uInt>(buf.size());
    rc = deflate(&z_, flush);
    // Z_BUF_ERROR is no failure here: deflate returns it when it has nothing left to do, as after
    // a call that filled the buffer exactly.
    if (rc == Z_STREAM_ERROR) return std::unexpected(Fault::zlib);
    // zlib holds input back, so the limit may be hit during a later entry than the one that caused
    // it, or only in finish().
    out_.append(buf.data(), buf.size() - z_.avail_out);
    // Stop as soon as the packed bytes pass the limit: nothing more is made.
    if (out_.size() > max_) return std::unexpected(Fault::over_limit);
  } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  return {};
}

std::expected<void, Writer::Fault> Writer::header(std::string_view name, std::uint64_t size, char type,
                                                  bool executable) {
  std::array<char, BLOCK> h{};
  std::memcpy(h.data(), name.data(), std::min(name.size(), std::size_t{100}));
  octal(&h[100], 8, executable ? 0755 : 0644);
  // Owner and group ids (108, 116) and names (265, 297) stay zero bytes.
  octal(&h[124], 12, size);
  octal(&h[136], 12, 0);
  h[156] = type;
  std::memcpy(&h[257], "ustar  ", 8);  // GNU magic and version, with its NUL
  // The checksum is taken with its own field filled with spaces. 512 bytes of at most 255 sum to
  // 130560, octal 377000, so six digits are enough.
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  auto text = fmt::format("{:06o}", sum);
  std::memcpy(&h[148], text.data(), 6);
  h[154] = '\0';
  h[155] = ' ';
  return put(std::string_view(h.data(), h.size()));
}

std::expected<void, Writer::Fault> Writer::padded(std::string_view bytes) {
  if (auto p = put(bytes); !p) return p;
  // 1300 bytes leave 276 in the last block and get 236 zeros; 1024 bytes get none.
  if (auto rest = bytes.size() % BLOCK) return put(std::string(BLOCK - rest, '\0'));
  return {};
}

std::expected<void, Writer::Fault> Writer::file(std::string_view name, std::string_view bytes, bool executable) {
  if (name.size() > 100) {
    // The NUL counts in the entry's size: a 150-byte name is stored as 151 bytes plus 361 zeros.
    // The real header then repeats the first 100 bytes.
    std::string long_name(name);
    long_name += '\0';
    if (auto h = header("././@LongLink", long_name.size(), 'L', false); !h) return h;
    if (auto d = padded(long_name); !d) return d;
  }
  if (auto h = header(name, bytes.size(), '0', executable); !h) return h;
  return padded(bytes);
}

// Must be the last call: it closes the deflate stream and moves the bytes out.
std::expected<std::string, Writer::Fault> Writer::finish() {
  if (auto p = put(std::string(2 * BLOCK, '\0'), Z_FINISH); !p) return std::unexpected(p.error());
  le32(out_, crc_);
  le32(out_, size_);
  if (out_.size() > max_) return std::unexpected(Fault::over_limit);
  return std::move(out_);
}

}  // namespace targz
