/*
 * Turns entries into a zip stream: the calling thread cuts each entry into pieces, worker threads
 * deflate them side by side, and the calling thread writes the results in the order they were
 * added. Each piece sits in two queues, one that workers take from and one that keeps output
 * order; the mutex guards only the job queue, the stop flag and the handing over of results.
 * Offsets, records and the output buffer have no lock, so one thread must make all the calls.
 * Finishing comes last and once: it writes the directory and the buffered tail, which destruction
 * alone would drop.
 */
#include "workspace/zip_write.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.hpp"

namespace zips {

namespace {

constexpr std::size_t PIECE = 1 << 19;
constexpr std::size_t WINDOW = 32768;
constexpr std::size_t BUFFER = 8192;
constexpr std::uint32_t MAX32 = 0xFFFFFFFF;
// Deflate can grow incompressible data a little: entries this large use zip64.
constexpr std::uint64_t WIDE = 0xFF000000ULL;

// Little-endian, as zip wants it: u32 of 0x04034b50 comes out as the bytes 50 4B 03 04. Higher
// bits are dropped silently, so callers put in the zip64 marker before a value outgrows its field.
void u16(std::string& s, std::uint64_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& s, std::uint64_t v) {
  u16(s, v & 0xFFFF);
  u16(s, (v >> 16) & 0xFFFF);
}
void u64(std::string& s, std::uint64_t v) {
  u32(s, v & MAX32);
  u32(s, v >> 32);
}

bool ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

// Reads at an explicit offset, so workers can share one descriptor without moving its file
// position. An end of file before `n` bytes is an error, because the entry's size is already
// promised.
std::expected<void, std::string> pread_all(int fd, char* p, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(platform::files::errno_text(errno));
    if (r == 0) return std::unexpected(std::string("the file changed while it was packed"));
    p += r;
    n -= static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return {};
}

}  // namespace

// Shared by the output queue and a worker. The worker fills the result fields, and the calling
// thread reads them only after seeing `done` under the mutex.
struct ZipWriter::Piece {
  // What to deflate.
  std::shared_ptr<Fd> file;
  std::shared_ptr<const std::string> data;
  std::uint64_t from = 0, len = 0;
  bool first = false, last = false;
  // The entry, on its first piece.
  std::string name;
  unsigned perm = 0;
  // The whole entry's size, while `len` is this piece's share.
  std::uint64_t size = 0;
  // The result.
  bool done = false;
  std::string out;
  // Covers this piece's uncompressed bytes alone; drain joins the pieces' values.
  std::uint32_t crc = 0;
  std::string error;
};

// What the central directory needs of an entry, kept until finish.
struct ZipWriter::Record {
  std::string name;
  unsigned perm;
  std::uint32_t crc;
  std::uint64_t compressed, size, offset;
};

ZipWriter::ZipWriter(int fd, std::uint64_t limit) : fd_(fd), limit_(limit) {
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
}

ZipWriter::~ZipWriter() {
  {
    // Set under the lock, so a worker between its check and its wait cannot miss the wake-up.
    // Queued pieces are abandoned; one being deflated is completed before the join.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) w.join();
}

void ZipWriter::work() {
  std::vector<char> in;
  while (true) {
    std::shared_ptr<Piece> p;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      p = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The bytes before the piece prime the compressor: a piece at 524288 reads from 491520, and
    // the first piece, at 0, has none.
    std::size_t dict = p->from >= WINDOW ? WINDOW : static_cast<std::size_t>(p->from);
    in.resize(dict + p->len);
    std::expected<void, std::string> read;
    if (p->data) std::copy_n(p->data->data() + p->from - dict, dict + p->len, in.data());
    else read = pread_all(p->file->get(), in.data(), dict + p->len, p->from - dict);
    if (read) {
      // One deflate state per worker, reset for each piece: small files would
      // otherwise pay for a fresh state each.
      thread_local struct State {
        z_stream zs{};
        // Negative window bits give raw deflate without a zlib header or trailer, which is what
        // zip stores and what lets pieces be joined end to end.
        State() { deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
        ~State() { deflateEnd(&zs); }
      } state;
      z_stream& zs = state.zs;
      deflateReset(&zs);
      if (dict) deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(dict));
      p->out.resize(deflateBound(&zs, p->len) + 16);
      zs.next_in = reinterpret_cast<Bytef*>(in.data() + dict);
      zs.avail_in = static_cast<uInt>(p->len);
      zs.next_out = reinterpret_cast<Bytef*>(p->out.data());
      zs.avail_out = static_cast<uInt>(p->out.size());
      // A piece that is not the last ends on a byte boundary, so the next one continues the stream.
      int flush = p->last ? Z_FINISH : Z_SYNC_FLUSH;
      while (true) {
        int rc = deflate(&zs, flush);
        if (rc == Z_STREAM_ERROR) {
          read = std::unexpected(std::string(zs.msg ? zs.msg : "deflate failed"));
          break;
        }
        // A sync flush is complete only when deflate leaves output space; an exactly full buffer
        // may hide pending bytes, so it goes round again. That extra call may report Z_BUF_ERROR,
        // which is no failure here.
        if (zs.avail_out > 0 && (rc == Z_STREAM_END || flush == Z_SYNC_FLUSH)) break;
        // Out of room: grow and go on.
        std::size_t used = zs.total_out;
        p->out.resize(p->out.size() * 2);
        // The resize may have moved the buffer, so the output pointer is rebuilt from the count
        // already produced.
        zs.next_out = reinterpret_cast<Bytef*>(p->out.data() + used);
        zs.avail_out = static_cast<uInt>(p->out.size() - used);
      }
      // Held until written in order: at its own size, not deflate's bound
      // (a resize alone keeps the bound's allocation).
      p->out.resize(zs.total_out);
      p->out.shrink_to_fit();
      p->out.shrink_to_fit();
      p->crc = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(in.data() + dict), static_cast<uInt>(p->len)));
    }
    if (!read) p->error = read.error();
    {
      std::lock_guard lock(mu_);
      p->done = true;
      if (!p->error.empty()) p->out.clear();
    }
    ready_.notify_all();
  }
}

std::expected<void, WriteError> ZipWriter::put(std::string_view bytes, const std::string& at) {
  // `written_` includes bytes still in the buffer, so it is also the offset of the next byte.
  // Output of exactly the limit passes.
  if (written_ + bytes.size() > limit_) return std::unexpected(WriteError{true, at, "the zip is over its size limit"});
  buffer_.append(bytes);
  written_ += bytes.size();
  if (buffer_.size() >= BUFFER) {
    if (auto w = platform::files::write_all(fd_, buffer_); !w) return std::unexpected(WriteError{false, at, w.error()});
    buffer_.clear();
  }
  return {};
}

// Writes finished pieces from the front until `keep` remain, waiting for the front one even if
// later ones are ready.
std::expected<void, WriteError> ZipWriter::drain(std::size_t keep) {
  while (order_.size() > keep) {
    auto p = order_.front();
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [&] { return p->done; });
    }
    order_.pop_front();
    if (p->first) {
      // Chosen from the uncompressed size, since the header goes out before the compressed size is
      // known. The threshold leaves almost 16 MiB below the 32-bit maximum for growth.
      bool wide = p->size >= WIDE;
      records_.push_back({p->name, p->perm, 0, 0, p->size, written_});
      std::string h;
      u32(h, 0x04034b50);
      u16(h, wide ? 45 : 20);
      // Bit 3 says that the CRC and sizes follow the data; 0x0800 marks a UTF-8 name.
      u16(h, 0x0008 | (ascii(p->name) ? 0 : 0x0800));
      u16(h, 8);
      u16(h, 0);       // 00:00:00
      // Day 1 in the low five bits plus month 1 above them, 1 + 32 = 0x21; years count from 1980.
      u16(h, 0x0021);  // 1980-01-01
      u32(h, 0);
      u32(h, wide ? MAX32 : 0);
      u32(h, wide ? MAX32 : 0);
      u16(h, p->name.size());
      u16(h, wide ? 20 : 0);
      h += p->name;
      if (wide) {
        u16(h, 1);
        u16(h, 16);
        u64(h, 0);
        u64(h, 0);
      }
      if (auto r = put(h, p->name); !r) return r;
    }
    auto& rec = records_.back();
    if (!p->error.empty()) return std::unexpected(WriteError{false, rec.name, p->error});
    if (auto r = put(p->out, rec.name); !r) return r;
    // Joining needs the uncompressed length of the added piece, not its deflated length.
    rec.crc = p->first ? p->crc
                       : static_cast<std::uint32_t>(crc32_combine(rec.crc, p->crc, static_cast<z_off_t>(p->len)));
    rec.compressed += p->out.size();
    bytes_ += p->len;
    if (p->last) {
      std::string d;
      u32(d, 0x08074b50);
      u32(d, rec.crc);
      // Must be the same test as for the local header, because the zip64 extra there tells readers
      // that these sizes take 8 bytes.
      if (rec.size >= WIDE) {
        u64(d, rec.compressed);
        u64(d, rec.size);
      } else {
        u32(d, rec.compressed);
        u32(d, rec.size);
      }
      if (auto r = put(d, rec.name); !r) return r;
    }
  }
  return {};
}

// Returning does not mean the entry is written: up to a window of pieces may still wait, so its
// failure can surface from a later add or from finish. The error's `at` names the entry concerned.
std::expected<void, WriteError> ZipWriter::enqueue(std::shared_ptr<Fd> file, std::shared_ptr<const std::string> data,
                                                   std::uint64_t size, std::string name, unsigned perm) {
  // An empty entry still needs one piece to carry its header and end its stream. 1300000 bytes
  // make three, the last of 251424.
  std::uint64_t pieces = std::max<std::uint64_t>(1, (size + PIECE - 1) / PIECE);
  // Pieces in flight, deflating or deflated and waiting their turn: one for
  // each worker and a little over, so that none waits long and the waiting
  // ones hold little memory.
  std::size_t window = workers_.size() + 2;
  for (std::uint64_t i = 0; i < pieces; ++i) {
    auto p = std::make_shared<Piece>();
    p->file = file;
    p->data = data;
    p->from = i * PIECE;
    p->len = std::min<std::uint64_t>(PIECE, size - p->from);
    p->first = i == 0;
    p->last = i + 1 == pieces;
    if (p->first) {
      p->name = name;
      p->perm = perm;
      p->size = size;
    }
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(p);
    }
    wake_.notify_one();
    order_.push_back(std::move(p));
    if (auto r = drain(window); !r) return r;
  }
  return {};
}

std::expected<void, WriteError> ZipWriter::add_file(std::shared_ptr<Fd> file, std::uint64_t size, std::string name,
                                                    unsigned perm) {
  return enqueue(std::move(file), nullptr, size, std::move(name), perm);
}

std::expected<void, WriteError> ZipWriter::add_bytes(std::string data, std::string name, unsigned perm) {
  auto shared = std::make_shared<const std::string>(std::move(data));
  auto size = shared->size();
  return enqueue(nullptr, std::move(shared), size, std::move(name), perm);
}

std::expected<void, WriteError> ZipWriter::finish() {
  if (auto r = drain(0); !r) return r;
  const std::string end = "the end of the zip";
  std::uint64_t cd_start = written_;
  for (const auto& rec : records_) {
    // The maximum itself is the zip64 marker, so an offset equal to it already counts as far.
    bool big = rec.size >= WIDE, far = rec.offset >= MAX32;
    std::string extra;
    if (big || far) {
      std::string fields;
      if (big) {
        u64(fields, rec.size);
        u64(fields, rec.compressed);
      }
      // The extra holds only the fields whose 32-bit slots carry the marker, in this fixed order.
      // A small entry at 5 GiB gets the offset alone, 8 bytes.
      if (far) u64(fields, rec.offset);
      u16(extra, 1);
      u16(extra, fields.size());
      extra += fields;
    }
    std::string c;
    u32(c, 0x02014b50);
    u16(c, (3 << 8) | 45);
    u16(c, big || far ? 45 : 20);
    u16(c, 0x0008 | (ascii(rec.name) ? 0 : 0x0800));
    u16(c, 8);
    u16(c, 0);
    u16(c, 0x0021);
    u32(c, rec.crc);
    u32(c, big ? MAX32 : rec.compressed);
    u32(c, big ? MAX32 : rec.size);
    u16(c, rec.name.size());
    u16(c, extra.size());
    u16(c, 0);
    u16(c, 0);
    u16(c, 0);
    // The upper half holds the Unix mode with the regular-file bit: 0644 gives 0x81A40000. Readers
    // take it so because the "made by" field above says Unix (3).
    u32(c, static_cast<std::uint64_t>(0100000 | rec.perm) << 16);
    u32(c, far ? MAX32 : rec.offset);
    c += rec.name;
    c += extra;
    if (auto r = put(c, end); !r) return r;
  }
  std::uint64_t cd_size = written_ - cd_start, count = records_.size();
  bool wide = count >= 0xFFFF || cd_start >= MAX32 || cd_size >= MAX32;
  std::string e;
  if (wide) {
    std::uint64_t at = written_;
    u32(e, 0x06064b50);
    // The record's size without its first 12 bytes, the signature and this field: 56 - 12.
    u64(e, 44);
    u16(e, (3 << 8) | 45);
    u16(e, 45);
    u32(e, 0);
    u32(e, 0);
    u64(e, count);
    u64(e, count);
    u64(e, cd_size);
    u64(e, cd_start);
    u32(e, 0x07064b50);
    u32(e, 0);
    // Points back to the start of the zip64 end record, which readers reach through this locator.
    u64(e, at);
    u32(e, 1);
  }
  u32(e, 0x06054b50);
  u16(e, 0);
  u16(e, 0);
  u16(e, wide ? 0xFFFF : count);
  u16(e, wide ? 0xFFFF : count);
  u32(e, wide ? MAX32 : cd_size);
  u32(e, wide ? MAX32 : cd_start);
  u16(e, 0);
  if (auto r = put(e, end); !r) return r;
  if (auto w = platform::files::write_all(fd_, buffer_); !w) return std::unexpected(WriteError{false, end, w.error()});
  buffer_.clear();
  return {};
}

}  // namespace zips
