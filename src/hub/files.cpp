// Chat files both ways: the multipart upload with its progress, and the
// streamed download into a local file under a size limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "hub/client.hpp"
#include "hub/timing.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"

namespace hub {

// Adding 524288, half the divisor, before dividing rounds to the nearest tenth: 1,000,000 bytes
// give 10,524,288 / 1,048,576 = 10, shown as "1.0", where plain truncation would give "0.9".
std::string mib_text(std::uint64_t bytes) {
  // One decimal, rounded to the nearest tenth.
  std::uint64_t tenths = (bytes * 10 + 524288) / 1048576;
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

std::expected<platform::Value, HubError> HubClient::upload_file(std::string_view session_id, std::string_view name,
                                                                std::string bytes, const Progress& progress) const {
  // Taken before `bytes` is moved into the cursor below; the moved-from string no longer has a
  // dependable size.
  const std::uint64_t total = bytes.size();
  if (total > UPLOAD_LIMIT)
    return std::unexpected(HubError::too_large(fmt::format("{} is {} MB; the limit is 25 MB.", name, mib_text(total))));
  // The progress follows the pieces curl takes, not the buffer curl reads
  // them into: one call per 64 KiB piece, when the piece is first touched.
  struct Cursor {
    std::string bytes;
    std::size_t pos = 0, piece_end = 0;
  };
  // Shared because the reading function is copied along with its Source, in Transfer::feed among
  // other places; all copies must advance one position over one buffer.
  auto cursor = std::make_shared<Cursor>(Cursor{std::move(bytes)});
  http::Source file{total, [cursor, total, progress](char* buf, std::size_t n) -> std::expected<std::size_t, std::string> {
                      auto& c = *cursor;
                      // At a piece boundary the end of the data is tested first, so an empty file
                      // finishes without a progress call. A 100 KiB file reports 65536 and then
                      // 102400, the last piece being cut to the total.
                      if (c.pos == c.piece_end) {
                        if (c.pos == total) return 0;
                        c.piece_end = std::min<std::size_t>(c.pos + UPLOAD_PIECE, total);
                        if (progress) progress(c.piece_end, total);
                      }
                      // A copy stops at the piece's end even when curl offers more room, so the
                      // following read starts on a boundary and reports the next piece.
                      std::size_t k = std::min(n, c.piece_end - c.pos);
                      std::memcpy(buf, c.bytes.data() + c.pos, k);
                      c.pos += k;
                      return k;
                    }};
  http::Request r{"POST", base_ + "/files", {bearer(token_)}, std::nullopt};
  r.parts.push_back({"session_id", std::string(session_id), std::nullopt, std::nullopt});
  // The streamed part makes Request::streamed() true, so a 307 or 308 comes back as the answer.
  // The cursor cannot rewind to send the bytes a second time.
  r.parts.push_back({"file", {}, std::string(name), std::nullopt, std::move(file)});
  auto answer = check(http::send(r));
  if (!answer) return std::unexpected(answer.error());
  return read_json(**answer, false);
}

// The limit is applied twice: to the declared length before the file is created, then to the bytes
// as they arrive, since an answer may declare no length.
std::expected<void, HubError> HubClient::download_file_to(std::string_view file_id, const std::filesystem::path& target,
                                                          std::uint64_t limit) const {
  auto over = [&] { return HubError::setup(fmt::format("the file is over {} MB", limit / 1048576)); };
  auto url = relay_url(base_, "/files/" + platform::text::percent_encode_segment(file_id) + "/content");
  if (!url) return std::unexpected(url.error());
  auto answer = check(http::send({"GET", *url, {bearer(token_)}, std::nullopt}));
  if (!answer) return std::unexpected(answer.error());
  auto& body = **answer;
  if (auto n = body.content_length(); n && *n > limit) return std::unexpected(over());

  platform::runtime::may_block("a chat file written to disk");
  // A chat file is the user's: readable by this user alone.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL makes an existing target an error. This return bypasses `fail`, so a file that was
  // already there is not removed.
  if (fd < 0) return std::unexpected(HubError::setup(fmt::format("{}: {}", target.string(), platform::files::errno_text(errno))));
  // Used only after the open succeeded, so what it removes is the partial file this call created.
  auto fail = [&](HubError e) -> std::expected<void, HubError> {
    ::close(fd);
    // The error_code overload keeps a failed removal from throwing and hiding the error being
    // reported.
    std::error_code ec;
    std::filesystem::remove(target, ec);
    return std::unexpected(std::move(e));
  };
  std::uint64_t got = 0;
  std::string chunk;
  for (;;) {
    // The stall limit applies to each wait for a chunk, not to the whole download, so a long
    // transfer may continue as long as data keeps coming.
    switch (body.next(chunk, timing().stall)) {
      case http::Answer::Got::chunk: {
        got += chunk.size();
        // Counted before writing, so the file on disk never grows past the limit; exactly `limit`
        // bytes are still accepted.
        if (got > limit) return fail(over());
        if (auto w = platform::files::write_all(fd, chunk); !w)
          return fail(HubError::setup(fmt::format("{}: {}", target.string(), w.error())));
        break;
      }
      case http::Answer::Got::end:
        // Some file systems report a write error only at close, so success waits for its result.
        if (::close(fd) != 0) {
          fd = -1;
          std::error_code ec;
          std::filesystem::remove(target, ec);
          return std::unexpected(HubError::setup(fmt::format("{}: {}", target.string(), platform::files::errno_text(errno))));
        }
        return {};
      case http::Answer::Got::silent:
        return fail(HubError::stream(fmt::format("the Hub sent nothing for {} ms", timing().stall.count())));
      // On failure next() puts the error text in `chunk` instead of data.
      case http::Answer::Got::failed: return fail(HubError::stream(chunk));
    }
  }
}

std::string upload_name(const std::filesystem::path& path) {
  std::string last = path.filename().native();
  if (last.empty() || !platform::text::is_utf8(last)) return "file";
  return last;
}

std::expected<platform::Value, std::string> upload_local(const std::string& session_id,
                                                         const std::filesystem::path& path,
                                                         const std::shared_ptr<dispatch::Channel>& progress) {
  platform::runtime::may_block("a file read for upload");
  const std::string name = upload_name(path);
  auto io = [&](int err) { return fmt::format("{}: {}", name, platform::files::errno_text(err)); };
  // Opened first and measured on the open file, so the size checked is the
  // size of what is read; a FIFO does not block the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(io(errno));
  // Closes the descriptor on every return below, early errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(io(errno));
  // A directory can be opened read-only without error, so it is caught here and given the system's
  // own message.
  if (S_ISDIR(st.st_mode)) return std::unexpected(io(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{}: not a regular file", name));
  auto size = static_cast<std::uint64_t>(st.st_size);
  // Checked before the buffer is allocated, so an oversized file costs no memory; upload_file
  // applies the same limit to the bytes it receives.
  if (size > UPLOAD_LIMIT) return std::unexpected(fmt::format("{} is {} MB; the limit is 25 MB.", name, mib_text(size)));
  std::string bytes;
  bytes.resize(size);
  std::size_t at = 0;
  // A read may return fewer bytes than asked, so the loop goes on from `at`. It stops at the
  // measured size, leaving out anything appended since.
  while (at < size) {
    ssize_t r = ::read(fd, bytes.data() + at, size - at);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(io(errno));
    // The file shrank after it was measured; the resize below drops the unread tail so no zero
    // bytes are uploaded as content.
    if (r == 0) break;
    at += static_cast<std::size_t>(r);
  }
  bytes.resize(at);
  auto hub = client();
  if (!hub) return std::unexpected(hub.error());
  // Capturing by reference works because upload_file sends the request and reads its answer before
  // returning, while `progress` is still alive. A null channel just means no reports.
  auto answer = hub->upload_file(session_id, name, std::move(bytes), [&](std::uint64_t sent, std::uint64_t total) {
    if (progress) progress->send(platform::Value{{"sent", sent}, {"total", total}});
  });
  if (!answer) return std::unexpected(answer.error().display());
  return std::move(*answer);
}

}  // namespace hub
