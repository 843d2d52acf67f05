#pragma once
// A gzip-compressed GNU tar stream written by hand over zlib, because its
// bytes are fixed: no times, no owners, modes 0644 or 0755 only, entries in
// the caller's order, so one folder packs to the same bytes every time. The
// compressed bytes are bounded while they are made.
#include <zlib.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace targz {

class Writer {
 public:
  // `max_bytes`: the compressed size past which the writer stops.
  explicit Writer(std::size_t max_bytes);
  ~Writer();
  Writer(const Writer&) = delete;

  enum class Fault { over_limit, zlib };
  // One regular file: a GNU long-name entry first when the name is over 100 bytes.
  std::expected<void, Fault> file(std::string_view name, std::string_view bytes, bool executable);
  // The two zero blocks, the end of the gzip stream; the bytes.
  std::expected<std::string, Fault> finish();

 private:
  std::expected<void, Fault> put(std::string_view bytes, int flush = Z_NO_FLUSH);
  std::expected<void, Fault> header(std::string_view name, std::uint64_t size, char type, bool executable);
  std::expected<void, Fault> padded(std::string_view bytes);

  z_stream z_{};
  bool open_ = false;
  std::size_t max_;
  std::uint32_t crc_ = 0;
  std::uint32_t size_ = 0;  // of the tar stream, modulo 2^32 as gzip keeps it
  std::string out_;
};

}  // namespace targz
