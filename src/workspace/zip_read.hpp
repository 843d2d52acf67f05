#pragma once
// Zips through libarchive's seekable reader: it finds the central directory
// (bytes in front, zip64 records), decodes the names (UTF-8 when the zip says
// so, code page 437 otherwise), knows the compression methods and checks every
// entry's CRC. The one thing it does not tell is an entry's compressed size;
// what the extraction needs of it, a bound, comes from where the entries lie:
// an entry's data ends, at the latest, where the next entry's header begins.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct archive;

namespace zips {

struct ZipEntry {
  std::string name;  // UTF-8 as the reader decodes it; the stored bytes when it cannot
  std::uint64_t index = 0;  // in the reader's order (that of the entries' places in the file)
  std::uint64_t size = 0;   // uncompressed, as the zip states it
  std::uint32_t mode = 0;   // Unix mode as the reader gives it
  bool encrypted = false;
  std::uint64_t data = 0;   // where its data begins in the file
  std::uint64_t room = 0;   // the most bytes of the file its compressed data can take
};

// Reads from a file descriptor it does not own, by offsets (never the file position).
class ZipReader {
 public:
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // A failure is the reader's text.
  static std::expected<std::unique_ptr<ZipReader>, std::string> open(int fd);
  // The next entry; nullopt at the end. `room` is not known here (see headers).
  std::expected<std::optional<ZipEntry>, std::string> next();
  // The next piece of the current entry's decompressed data; empty at its end.
  std::expected<std::string_view, std::string> data();
  // Bytes of the file taken so far by the current entry's data.
  std::uint64_t consumed() const;

 private:
  ZipReader() = default;
  static long read_cb(archive*, void*, const void**);
  static std::int64_t seek_cb(archive*, void*, std::int64_t, int);
  std::string error_text() const;

  archive* a_ = nullptr;
  int fd_ = -1;
  std::uint64_t size_ = 0, pos_ = 0, read_ = 0, data_at_ = 0;
  std::vector<char> buf_;
  std::string err_;
};

// Every entry's header in the reader's order, each with its room. `keep`
// entries at most are held; `count` counts them all.
struct Headers {
  std::vector<ZipEntry> entries;
  std::uint64_t count = 0;
};
struct HeaderError {
  std::optional<std::uint64_t> entry;  // none: the directory itself could not be read
  std::string text;
};
std::expected<Headers, HeaderError> headers(int fd, std::uint64_t keep);

}  // namespace zips
