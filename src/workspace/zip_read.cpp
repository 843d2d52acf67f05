#include "workspace/zip_read.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "workspace/streams.hpp"

namespace zips {

namespace {

// The reader turns names into the locale's characters before we ask for
// UTF-8, and the C locale has none beyond ASCII: every call runs in a UTF-8
// locale of this thread's own, leaving the process's locale alone.
class Utf8Locale {
 public:
  Utf8Locale() {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8) old_ = uselocale(utf8);
  }
  ~Utf8Locale() {
    if (old_) uselocale(old_);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t old_ = nullptr;
};

// A local header is at least this long: where an entry's header begins, the
// data before it ends.
constexpr std::uint64_t LOCAL_HEADER = 30;

}  // namespace

ZipReader::~ZipReader() {
  if (a_) archive_read_free(a_);
}

long ZipReader::read_cb(archive*, void* self, const void** out) {
  auto* z = static_cast<ZipReader*>(self);
  while (true) {
    ssize_t r = pread(z->fd_, z->buf_.data(), z->buf_.size(), static_cast<off_t>(z->pos_));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      z->err_ = platform::files::errno_text(errno);
      return -1;
    }
    z->pos_ += static_cast<std::uint64_t>(r);
    *out = z->buf_.data();
    return static_cast<long>(r);
  }
}

std::int64_t ZipReader::seek_cb(archive*, void* self, std::int64_t offset, int whence) {
  auto* z = static_cast<ZipReader*>(self);
  std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<std::int64_t>(z->pos_)
                                                                   : static_cast<std::int64_t>(z->size_);
  if (offset < -base) return ARCHIVE_FATAL;
  z->pos_ = static_cast<std::uint64_t>(base + offset);
  return static_cast<std::int64_t>(z->pos_);
}

std::string ZipReader::error_text() const {
  if (!err_.empty()) return err_;
  const char* m = archive_error_string(a_);
  return m ? m : "unreadable zip";
}

std::expected<std::unique_ptr<ZipReader>, std::string> ZipReader::open(int fd) {
  Utf8Locale utf8;
  std::unique_ptr<ZipReader> z(new ZipReader());
  z->fd_ = fd;
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected(platform::files::errno_text(errno));
  z->size_ = static_cast<std::uint64_t>(st.st_size);
  z->buf_.resize(262144);
  z->a_ = archive_read_new();
  if (!z->a_) return std::unexpected(std::string("out of memory"));
  archive_read_support_format_zip_seekable(z->a_);
  // Names without the zip's UTF-8 flag are DOS names, as other zip readers take them.
  archive_read_set_format_option(z->a_, "zip", "hdrcharset", "CP437");
  archive_read_set_read_callback(z->a_, &ZipReader::read_cb);
  archive_read_set_seek_callback(z->a_, &ZipReader::seek_cb);
  archive_read_set_callback_data(z->a_, z.get());
  if (archive_read_open1(z->a_) != ARCHIVE_OK) return std::unexpected(z->error_text());
  return z;
}

std::expected<std::optional<ZipEntry>, std::string> ZipReader::next() {
  Utf8Locale utf8;
  archive_entry* e = nullptr;
  int rc = archive_read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return std::nullopt;
  // A warning (a name it could not convert, a header that disagrees with the
  // directory on a size) still gives a usable entry; the data is checked as read.
  if (rc < ARCHIVE_WARN) return std::unexpected(error_text());
  ZipEntry out;
  const char* name = archive_entry_pathname_utf8(e);
  if (!name) name = archive_entry_pathname(e);
  out.name = name ? name : "";
  out.index = read_++;
  out.size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(e), 0));
  out.mode = static_cast<std::uint32_t>(archive_entry_mode(e));
  // A link's data is its target, which the reader hands over as the link.
  if (archive_entry_filetype(e) == AE_IFLNK)
    if (const char* target = archive_entry_symlink(e)) out.size = std::string_view(target).size();
  out.encrypted = archive_entry_is_data_encrypted(e) || archive_entry_is_metadata_encrypted(e);
  // The local header is read: what the reader has taken of the file ends where the data begins.
  out.data = static_cast<std::uint64_t>(archive_filter_bytes(a_, 0));
  data_at_ = out.data;
  return out;
}

std::expected<std::string_view, std::string> ZipReader::data() {
  return archives::data_block(a_, [this] { return error_text(); });
}

std::uint64_t ZipReader::consumed() const {
  auto now = static_cast<std::uint64_t>(archive_filter_bytes(a_, 0));
  return now > data_at_ ? now - data_at_ : 0;
}

std::expected<Headers, HeaderError> headers(int fd, std::uint64_t keep) {
  auto reader = ZipReader::open(fd);
  if (!reader) return std::unexpected(HeaderError{std::nullopt, reader.error()});
  Headers out;
  std::uint64_t last_data = 0;
  bool have_last = false;
  while (true) {
    auto e = (*reader)->next();
    // The first header is where the reader reads the central directory.
    if (!e) return std::unexpected(HeaderError{out.count == 0 ? std::nullopt : std::optional(out.count), e.error()});
    if (!*e) break;
    if (have_last && out.entries.size() == out.count) {
      auto& prev = out.entries.back();
      prev.room = (*e)->data >= prev.data + LOCAL_HEADER ? (*e)->data - LOCAL_HEADER - prev.data : 0;
    }
    last_data = (*e)->data;
    have_last = true;
    ++out.count;
    if (out.entries.size() < keep) out.entries.push_back(std::move(**e));
  }
  if (have_last && out.count == out.entries.size()) {
    struct stat st {};
    std::uint64_t size = fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    out.entries.back().room = size > last_data ? size - last_data : 0;
  }
  return out;
}

}  // namespace zips
