#pragma once
// Tar archives (plain, gzip, bzip2, xz): their kind by name, the size texts of
// the extraction limits, and their extraction under the rules every
// extraction shares. libarchive reads the tar headers; the decompressed stream
// it reads is capped in bytes and in ratio to the archive's size.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "toolkit/outcome.hpp"
#include "workspace/extraction.hpp"
#include "workspace/streams.hpp"

struct archive;
struct archive_entry;

namespace archives {

enum Kind : std::uint8_t { zip = 0, tar = 1, tar_gz = 2, tar_bz2 = 3, tar_xz = 4 };

std::string_view kind_name(Kind kind);
// The kind and the length of the matched suffix.
std::optional<std::pair<Kind, std::size_t>> kind_of(std::string_view file_name);

// "4G", "4 GiB", "512m", "4294967296": a byte count, never 0.
std::optional<std::uint64_t> size_text(std::string_view text);
std::uint64_t env_size(const char* name, std::uint64_t fallback);
// The agent's extraction limits, read from the environment at each call.
zips::Limits limits();
// The largest archive file that is listed or extracted.
std::uint64_t archive_bytes();

// An open tar: libarchive over the capped, decoded stream of the file.
class TarReader {
 public:
  ~TarReader();
  // The next entry; nullptr at the end; an error's text.
  std::expected<archive_entry*, std::string> next();
  // The next piece of the current entry's data, as the reader holds it; empty at its end.
  std::expected<std::string_view, std::string> data();
  // Whether the current entry's header is a GNU sparse file's.
  bool gnu_sparse() const;
  // Whether the last error came from the decoded stream and is no checksum's:
  // a reading with the checks off meets it at the same byte.
  bool stream_failed() const;

 private:
  friend std::expected<std::unique_ptr<TarReader>, client_calls::Outcome> open_tar(const std::filesystem::path&, Kind,
                                                                                  const zips::Limits&, bool);
  static long read_cb(archive*, void*, const void**);
  std::string error_text();

  archive* a_ = nullptr;
  std::unique_ptr<Source> src_;
  struct Block {
    std::string bytes;
    std::uint64_t at = 0;
    std::size_t len = 0;
  };
  std::array<Block, 2> blocks_;
  int latest_ = 0;
  std::uint64_t streamed_ = 0;
  std::string err_;
};

// `verify` off skips the compressed stream's checksums: for a pass over the
// headers alone, which writes nothing.
std::expected<std::unique_ptr<TarReader>, client_calls::Outcome> open_tar(const std::filesystem::path& path, Kind kind,
                                                                         const zips::Limits& limits, bool verify = true);

// One decoding pass checks every entry and writes the kept ones into the
// staging folder as it goes, answering as if every header had been checked
// before anything was written: a refusal found anywhere in the archive wins
// over what the writing met, and a damaged stream fails as a look at the
// headers alone sees it.
std::expected<zips::Unpacked, client_calls::Outcome> unpack_tar(const std::filesystem::path& path, Kind kind,
                                                                const std::filesystem::path& dest,
                                                                const zips::Limits& limits);

}  // namespace archives
