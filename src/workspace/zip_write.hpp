#pragma once
// The export's zip writer: entries deflated (level 6) on all cores in 1 MiB
// pieces that continue one deflate stream (each piece primed with the 32 KiB
// before it), written strictly in order through a byte cap over an 8192-byte
// buffer. Entries carry Unix modes, the DOS time 1980-01-01 00:00 and a data
// descriptor; zip64 records where sizes or offsets need them.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "workspace/walk.hpp"

namespace zips {

struct WriteError {
  bool cap = false;   // the byte cap stopped it
  std::string at;     // the entry being written, or "the end of the zip"
  std::string text;   // the system's or zlib's text
};

class ZipWriter {
 public:
  ZipWriter(int fd, std::uint64_t limit);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;

  // An entry read from an open regular file of `size` bytes.
  std::expected<void, WriteError> add_file(std::shared_ptr<Fd> file, std::uint64_t size, std::string name,
                                           unsigned perm);
  std::expected<void, WriteError> add_bytes(std::string data, std::string name, unsigned perm);
  // The central directory; everything flushed to the file.
  std::expected<void, WriteError> finish();

  std::uint64_t bytes() const { return bytes_; }  // uncompressed bytes written

 private:
  struct Piece;
  struct Record;

  std::expected<void, WriteError> enqueue(std::shared_ptr<Fd> file, std::shared_ptr<const std::string> data,
                                          std::uint64_t size, std::string name, unsigned perm);
  std::expected<void, WriteError> drain(std::size_t keep);
  std::expected<void, WriteError> put(std::string_view bytes, const std::string& at);
  void work();

  int fd_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  std::string buffer_;
  std::uint64_t bytes_ = 0;
  std::vector<Record> records_;
  std::deque<std::shared_ptr<Piece>> order_;  // pieces in output order

  std::mutex mu_;
  std::condition_variable ready_, wake_;
  std::deque<std::shared_ptr<Piece>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zips
