#pragma once
// The zip's central directory, read by hand: the header pass needs every
// entry's sizes, mode and flags as the directory states them, before anything
// is decompressed. The data of one entry is then read with zlib.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zips {

struct ZipEntry {
  std::string name;  // as stored, decoded as UTF-8 (invalid bytes replaced)
  std::uint64_t index = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;  // of its local header
  std::uint64_t data = 0;    // where its data begins, once data_start found it
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  std::uint32_t mode = 0;  // Unix mode, 0 when the zip gives none
  bool encrypted = false;
};

// Reads from a file descriptor it does not own, by offsets (never the file position).
class ZipReader {
 public:
  static std::expected<ZipReader, std::string> open(int fd);

  std::uint64_t count() const { return count_; }
  std::uint64_t directory_offset() const { return cd_offset_; }
  // The next entry of the directory, in order.
  std::expected<ZipEntry, std::string> next();
  // Where an entry's data begins (after its local header).
  std::expected<std::uint64_t, std::string> data_start(const ZipEntry& e) const;
  // Streams an entry's decompressed bytes to `sink` (which answers false to
  // stop); an error's text, or the bytes' CRC-32.
  std::expected<std::uint32_t, std::string> read_data(const ZipEntry& e,
                                                      const std::function<std::expected<bool, std::string>(
                                                          std::string_view)>& sink) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t cd_offset_ = 0;
  std::uint64_t cd_size_ = 0;
  std::uint64_t cursor_ = 0;  // read position inside the directory
  std::uint64_t read_ = 0;    // entries read
  std::string buf_;
  std::uint64_t buf_at_ = 0;

  std::expected<std::string_view, std::string> bytes(std::uint64_t at, std::size_t n);
};

}  // namespace zips
