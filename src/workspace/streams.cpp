/*
 * Decodes compressed bytes on demand through a chain of Source objects, each owning the one it
 * reads from. A read on the outermost source pulls through the chain; a decoder refills its Input,
 * runs its library over the unread part and returns as soon as it has at least one byte. Short
 * counts are therefore normal, and 0 means the end. The `n` given to a decoder must be above zero,
 * since its loop stops only on output, an error or the end. data_block stands apart and takes
 * entry data from a libarchive reader.
 */
#include "workspace/streams.hpp"

#include <archive.h>
#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"

namespace archives {

namespace {

// Owns the descriptor and closes it when destroyed, so whoever passed it in must not close it too.
class FileSource : public Source {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override { close(fd_); }
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    while (true) {
      ssize_t r = ::read(fd_, buf, n);
      // A signal arrived before any byte was read; nothing is lost by asking again.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return std::unexpected(platform::files::errno_text(errno));
      return static_cast<std::size_t>(r);
    }
  }

 private:
  int fd_;
};

// Input buffering shared by the decoders.
struct Input {
  std::unique_ptr<Source> inner;
  std::vector<char> buf = std::vector<char>(32768);
  // The bytes from `at` up to `len` are those the decoder has not consumed yet.
  std::size_t at = 0, len = 0;
  bool eof = false;

  // Reads only once everything is consumed, as a refill overwrites the buffer. The end shows one
  // read late: a 40000-byte file gives 32768, then 7232, then the 0 that sets `eof`. After that
  // `inner` is not read again.
  std::expected<void, std::string> fill() {
    if (at < len || eof) return {};
    auto n = inner->read(buf.data(), buf.size());
    if (!n) return std::unexpected(n.error());
    at = 0;
    len = *n;
    if (len == 0) eof = true;
    return {};
  }
  bool empty() const { return at >= len; }
};

class GzipSource : public Source {
 public:
  GzipSource(std::unique_ptr<Source> inner, bool verify) : in_{std::move(inner)}, verify_(verify) {
    // 15 is the largest window, 32 KB, and adding 16 makes zlib accept the gzip wrapper only.
    inflateInit2(&zs_, 15 + 16);
    if (!verify_) inflateValidate(&zs_, 0);
  }
  ~GzipSource() override { inflateEnd(&zs_); }
  // `ended_` means that one member is finished, `done_` that the whole stream is. Output made
  // together with a member's end is returned first, and the next call looks for another member.
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    while (!done_) {
      auto f = in_.fill();
      if (!f) return std::unexpected(f.error());
      if (ended_) {
        // Another member follows only when its magic does; anything else ends the stream.
        if (in_.empty()) {
          if (in_.eof) { done_ = true; break; }
          continue;
        }
        // Zero padding after the last member thus ends the stream without an error, while a 0x1f
        // commits to a new member, whose bad header would be an error.
        if (static_cast<unsigned char>(in_.buf[in_.at]) != 0x1f) { done_ = true; break; }
        inflateReset(&zs_);
        if (!verify_) inflateValidate(&zs_, 0);
        ended_ = false;
      }
      // The input ran out inside a member, or there was none at all: an empty file ends here too.
      if (in_.empty() && in_.eof) return std::unexpected(std::string("gzip: unexpected end of stream"));
      zs_.next_in = reinterpret_cast<Bytef*>(in_.buf.data() + in_.at);
      zs_.avail_in = static_cast<uInt>(in_.len - in_.at);
      // Starting at `buf` each round overwrites nothing, because the loop goes round only when no
      // byte was made.
      zs_.next_out = reinterpret_cast<Bytef*>(buf);
      zs_.avail_out = static_cast<uInt>(n);
      int rc = inflate(&zs_, Z_NO_FLUSH);
      // inflate leaves its unread count in avail_in: with `len` 100 and 30 left, `at` becomes 70,
      // and those 30 bytes serve the next round or the next member.
      in_.at = in_.len - zs_.avail_in;
      // Z_BUF_ERROR is no damage, only a call that could make no progress, so the loop goes on to
      // refill.
      if (rc == Z_STREAM_END) ended_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        std::string_view msg = zs_.msg ? zs_.msg : "invalid data";
        // zlib returns the same code for bad data and a bad checksum, so only its message tells
        // them apart; these texts must match zlib's exactly.
        check_failed_ = verify_ && (msg == "incorrect data check" || msg == "incorrect length check" ||
                                    msg == "header crc mismatch");
        return std::unexpected(fmt::format("gzip: {}", msg));
      }
      std::size_t made = n - zs_.avail_out;
      if (made > 0) return made;
    }
    return 0;
  }
  bool check_failed() const override { return check_failed_; }

 private:
  Input in_;
  z_stream zs_{};
  bool verify_;
  bool ended_ = false, done_ = false, check_failed_ = false;
};

// There is no switch for the checks here, so check_failed stays the base's false and a checksum
// error looks like any other bad data.
class Bzip2Source : public Source {
 public:
  explicit Bzip2Source(std::unique_ptr<Source> inner) : in_{std::move(inner)} { BZ2_bzDecompressInit(&bz_, 0, 0); }
  ~Bzip2Source() override { BZ2_bzDecompressEnd(&bz_); }
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    while (!done_) {
      auto f = in_.fill();
      if (!f) return std::unexpected(f.error());
      if (ended_) {
        if (in_.empty()) {
          if (in_.eof) { done_ = true; break; }
          continue;
        }
        // libbz2 has no reset, so the finished decoder is released and a cleared one set up for
        // the next stream. Unread input stays in `in_`. Unlike gzip, any bytes left after a stream
        // are taken for another one, and padding there is an error.
        BZ2_bzDecompressEnd(&bz_);
        bz_ = bz_stream{};
        BZ2_bzDecompressInit(&bz_, 0, 0);
        ended_ = false;
      }
      if (in_.empty() && in_.eof) return std::unexpected(std::string("bzip2: unexpected end of stream"));
      bz_.next_in = in_.buf.data() + in_.at;
      bz_.avail_in = static_cast<unsigned>(in_.len - in_.at);
      bz_.next_out = buf;
      bz_.avail_out = static_cast<unsigned>(n);
      int rc = BZ2_bzDecompress(&bz_);
      in_.at = in_.len - bz_.avail_in;
      if (rc == BZ_STREAM_END) ended_ = true;
      else if (rc != BZ_OK) return std::unexpected(fmt::format("bzip2: error {} (bad data)", rc));
      std::size_t made = n - bz_.avail_out;
      if (made > 0) return made;
    }
    return 0;
  }

 private:
  Input in_;
  bz_stream bz_{};
  bool ended_ = false, done_ = false;
};

// LZMA_BUF_ERROR reads as a truncated file because lzma_code gives it when it repeatedly makes no
// progress, which after LZMA_FINISH means that input is missing.
std::string lzma_text(lzma_ret rc) {
  switch (rc) {
    case LZMA_FORMAT_ERROR: return "xz: file format not recognized";
    case LZMA_DATA_ERROR: return "xz: compressed data is corrupt";
    case LZMA_BUF_ERROR: return "xz: unexpected end of input";
    case LZMA_MEM_ERROR: return "xz: cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "xz: memory usage limit reached";
    case LZMA_OPTIONS_ERROR: return "xz: unsupported options";
    default: return fmt::format("xz: error {}", static_cast<int>(rc));
  }
}

// Needs no `ended_` flag: with LZMA_CONCATENATED the decoder itself passes from one stream to the
// next.
class XzSource : public Source {
 public:
  XzSource(std::unique_ptr<Source> inner, bool verify) : in_{std::move(inner)}, verify_(verify) {
    // The decoder's memory stays bounded whatever the archive asks for.
    init_ = lzma_stream_decoder(&xz_, 256u << 20, LZMA_CONCATENATED | (verify ? 0 : LZMA_IGNORE_CHECK));
  }
  ~XzSource() override { lzma_end(&xz_); }
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    // The constructor cannot return an error, so a failed setup is kept and told at each read.
    if (init_ != LZMA_OK) return std::unexpected(lzma_text(init_));
    while (!done_) {
      auto f = in_.fill();
      if (!f) return std::unexpected(f.error());
      xz_.next_in = reinterpret_cast<const uint8_t*>(in_.buf.data() + in_.at);
      xz_.avail_in = in_.len - in_.at;
      xz_.next_out = reinterpret_cast<uint8_t*>(buf);
      xz_.avail_out = n;
      // With concatenated streams the decoder reports LZMA_STREAM_END only after LZMA_FINISH, so
      // it has to be called once more with empty input at the end. That is why this loop has no
      // end-of-input check of its own.
      lzma_ret rc = lzma_code(&xz_, in_.eof ? LZMA_FINISH : LZMA_RUN);
      in_.at = in_.len - xz_.avail_in;
      if (rc == LZMA_STREAM_END) done_ = true;
      else if (rc != LZMA_OK) {
        // A block's check that does not match is told as corrupt data.
        check_failed_ = verify_ && rc == LZMA_DATA_ERROR;
        return std::unexpected(lzma_text(rc));
      }
      std::size_t made = n - xz_.avail_out;
      if (made > 0) return made;
    }
    return 0;
  }
  bool check_failed() const override { return check_failed_; }

 private:
  Input in_;
  lzma_stream xz_ = LZMA_STREAM_INIT;
  lzma_ret init_;
  bool verify_;
  bool done_ = false, check_failed_ = false;
};

// `left_` counts down from the cap, and a request is cut to it, so the caller's buffer never
// receives a byte beyond the cap.
class CappedSource : public Source {
 public:
  CappedSource(std::unique_ptr<Source> inner, std::uint64_t cap, std::string message)
      : inner_(std::move(inner)), left_(cap), message_(std::move(message)) {}
  std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
    if (left_ > 0) {
      auto got = inner_->read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, left_)));
      if (got) left_ -= *got;
      return got;
    }
    // With the cap used up, a one-byte probe tells a stream that ends exactly there from a longer
    // one: with a cap of 10, a 10-byte stream gives 0 here and an 11-byte one fails with
    // `message`.
    char scratch;
    auto got = inner_->read(&scratch, 1);
    if (!got) return got;
    if (*got == 0) return 0;
    return std::unexpected(message_);
  }
  // Passed on from the decoder, since the cap is the outermost source and would otherwise hide it.
  bool check_failed() const override { return inner_->check_failed(); }

 private:
  std::unique_ptr<Source> inner_;
  std::uint64_t left_;
  std::string message_;
};

}  // namespace

std::unique_ptr<Source> file_source(int fd) { return std::make_unique<FileSource>(fd); }
std::unique_ptr<Source> gzip_source(std::unique_ptr<Source> inner, bool verify) {
  return std::make_unique<GzipSource>(std::move(inner), verify);
}
std::unique_ptr<Source> bzip2_source(std::unique_ptr<Source> inner) { return std::make_unique<Bzip2Source>(std::move(inner)); }
std::unique_ptr<Source> xz_source(std::unique_ptr<Source> inner, bool verify) {
  return std::make_unique<XzSource>(std::move(inner), verify);
}
std::unique_ptr<Source> capped(std::unique_ptr<Source> inner, std::uint64_t cap, std::string message) {
  return std::make_unique<CappedSource>(std::move(inner), cap, std::move(message));
}

// The view points into libarchive's own memory and holds only until the next call on the reader.
// The block's offset is dropped, so a gap in a sparse entry would not show.
std::expected<std::string_view, std::string> data_block(::archive* reader,
                                                        const std::function<std::string()>& error_text) {
  for (;;) {
    const void* p = nullptr;
    std::size_t n = 0;
    la_int64_t at = 0;
    int rc = archive_read_data_block(reader, &p, &n, &at);
    if (rc == ARCHIVE_EOF) return std::string_view();
    // Warnings are not below ARCHIVE_WARN, so their data is still used; error_text is called only
    // on a real failure.
    if (rc < ARCHIVE_WARN) return std::unexpected(error_text());
    // A block without bytes is skipped, because an empty view tells the caller that the entry has
    // ended.
    if (n != 0) return std::string_view(static_cast<const char*>(p), n);
  }
}

}  // namespace archives
