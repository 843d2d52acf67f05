#pragma once
// Byte streams for tar archives: the file, its gzip, bzip2 or xz decoding
// (every member or stream of the file, one after another), and a cap that
// lets exactly its count of bytes through and fails on one more. The tar is
// decoded as it is read: no decompressed copy ever lands on disk.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct archive;  // libarchive's reader

namespace archives {

class Source {
 public:
  virtual ~Source() = default;
  // Up to `n` bytes; 0 at the end; an error's text.
  virtual std::expected<std::size_t, std::string> read(char* buf, std::size_t n) = 0;
  // Whether the last error may be a checksum's, one a reading with the checks
  // off would not meet.
  virtual bool check_failed() const { return false; }
};

// The file (an open descriptor this source owns) through an 8192-byte buffer.
std::unique_ptr<Source> file_source(int fd);
// `verify` off: the checksums at the ends of gzip members and xz blocks are
// not computed, for a pass whose bytes a later pass reads again in full.
std::unique_ptr<Source> gzip_source(std::unique_ptr<Source> inner, bool verify = true);
std::unique_ptr<Source> bzip2_source(std::unique_ptr<Source> inner);
std::unique_ptr<Source> xz_source(std::unique_ptr<Source> inner, bool verify = true);
// Exactly `cap` bytes pass; one more fails with `message`.
std::unique_ptr<Source> capped(std::unique_ptr<Source> inner, std::uint64_t cap, std::string message);

// The next block of the current entry's data from a libarchive reader (empty
// at its end), or `error_text()`'s text.
std::expected<std::string_view, std::string> data_block(::archive* reader,
                                                        const std::function<std::string()>& error_text);

}  // namespace archives
