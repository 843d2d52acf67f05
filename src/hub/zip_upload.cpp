// A packed folder into a chat: the Hub's resumable uploads (create, chunks at
// a stated offset, the Hub's offset after a conflict or a failure, growing
// pauses between retries), or one multipart request from a Hub without them.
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
#include "platform/try.hpp"

namespace hub {
namespace {

// A round that moved the offset nowhere counts here; this many in a row and
// the Hub is not taking the zip (retries have their own, smaller count).
constexpr int MAX_STUCK = 10;
// Times the Hub may send the upload back to an earlier offset, a restart from
// the beginning included.
constexpr int MAX_SETBACKS = 3;

// Owns the descriptor and closes it on every way out of the upload. Copying is barred because two
// owners would close the same number twice.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A negative number, a fraction or a string counts as absent, just like a missing key, so callers
// have one fallback to handle.
std::optional<std::uint64_t> unsigned_member(const platform::Value& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

const platform::Value* member(const platform::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A size of 0 would make chunks that never move the offset, so it falls back to the default like a
// missing one; larger wishes are cut to MAX_CHUNK.
std::uint64_t chunk_of(const platform::Value& created) {
  auto c = unsigned_member(created, "chunk");
  if (!c || *c == 0) return DEFAULT_CHUNK;
  return std::min(*c, MAX_CHUNK);
}

// Exactly n bytes at `offset`.
std::expected<std::string, std::string> read_at(int fd, std::uint64_t offset, std::size_t n) {
  std::string buf(n, '\0');
  for (std::size_t at = 0; at < n;) {
    // pread may return fewer bytes than asked for, hence the loop; it takes the position as an
    // argument and leaves the descriptor's own untouched.
    ssize_t r = ::pread(fd, buf.data() + at, n - at, static_cast<off_t>(offset + at));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(platform::files::errno_text(errno));
    if (r == 0) return std::unexpected(std::string("the file ended early"));
    at += static_cast<std::size_t>(r);
  }
  return buf;
}

struct Chunk {
  enum class Is { accepted, resync, retry, fatal } is;
  platform::Value answer;  // accepted
  std::uint64_t offset = 0;  // resync
  HubError error = HubError::stream("");
};

// Wider than the rule for turns: any status from 500 up is retried. Lower ones are final, apart
// from 409, which send_chunk handles before asking here.
bool retryable(const HubError& e) {
  switch (e.kind()) {
    case HubError::Kind::Unreachable:
    case HubError::Kind::Stream: return true;
    case HubError::Kind::Rejected:
    case HubError::Kind::Http: return e.status().value_or(0) >= 500;
    default: return false;
  }
}

}  // namespace

// One PATCH of n bytes of the file at `offset`, classified. The bytes go
// from the file to curl piece by piece, so no chunk is ever held whole.
static Chunk send_chunk(const HubClient& hub, const std::string& url, int fd, std::uint64_t offset, std::size_t n,
                        std::string_view name) {
  // Shared pointers, because the callback is moved into the request while this function still
  // needs to see read_error after the send.
  auto read_error = std::make_shared<std::string>();
  auto pos = std::make_shared<std::size_t>(0);
  http::Source body{n, [fd, offset, n, pos, read_error](char* buf, std::size_t want) -> std::expected<std::size_t, std::string> {
                      // The body ends after exactly n bytes, whatever curl asks for: with n at
                      // 100, 90 sent and 64 wanted, 10 are read, and the next call returns 0 for
                      // the end.
                      std::size_t k = std::min(want, n - *pos);
                      if (k == 0) return 0;
                      for (;;) {
                        ssize_t r = ::pread(fd, buf, k, static_cast<off_t>(offset + *pos));
                        if (r < 0 && errno == EINTR) continue;
                        // Reading 0 bytes here means the file is shorter than the size taken at
                        // the start, so it is an error and not the end of the body.
                        if (r <= 0) {
                          *read_error = r < 0 ? platform::files::errno_text(errno) : "the file ended early";
                          return std::unexpected(*read_error);
                        }
                        *pos += static_cast<std::size_t>(r);
                        return static_cast<std::size_t>(r);
                      }
                    }};
  http::Request r{"PATCH", url,
                  {bearer(hub.token()), {"Upload-Offset", std::to_string(offset)},
                   {"Content-Type", "application/offset+octet-stream"}},
                  std::nullopt};
  r.stream = std::move(body);
  auto sent = http::send(r);
  // The file failing is no network trouble: nothing to retry.
  if (!read_error->empty()) return {Chunk::Is::fatal, {}, 0, HubError::stream(fmt::format("{}: {}", name, *read_error))};
  // Looked at before check, which would turn the conflict into an error, because its body can name
  // the offset the Hub expects. A body without a usable offset, malformed JSON included, becomes a
  // retry carrying the Hub's detail text.
  if (sent && (*sent)->status() == 409) {
    auto text = (*sent)->read_all();
    auto v = text ? platform::Value::parse(*text, nullptr, false) : platform::Value();
    if (auto o = unsigned_member(v, "offset")) return {Chunk::Is::resync, {}, *o};
    auto* d = member(v, "detail");
    return {Chunk::Is::retry, {}, 0, HubError::rejected(409, d && d->is_string() ? d->get<std::string>() : "")};
  }
  auto answer = check(std::move(sent));
  if (!answer) return {retryable(answer.error()) ? Chunk::Is::retry : Chunk::Is::fatal, {}, 0, answer.error()};
  auto v = read_json(**answer, false);
  // The Hub may have taken the bytes although its answer cannot be read, so this is a retry, and
  // the caller asks for the real offset before sending more.
  if (!v) return {Chunk::Is::retry, {}, 0, v.error()};
  return {Chunk::Is::accepted, std::move(*v)};
}

// The one-shot upload of the whole zip.
static std::expected<platform::Value, HubError> upload_workspace_zip(const HubClient& hub, std::string_view session_id,
                                                                     std::string_view name, std::string bytes) {
  if (bytes.size() > UPLOAD_LIMIT)
    return std::unexpected(HubError::too_large(fmt::format("{} is over the Hub's 25 MB limit", name)));
  auto url = TRY(relay_url(hub.base(), fmt::format("/sessions/{}/workspace-zips", platform::text::percent_encode_segment(session_id))));
  http::Request r{"POST", url, {bearer(hub.token())}, std::nullopt};
  r.parts.push_back({"file", std::move(bytes), std::string(name), std::string("application/zip")});
  auto answer = TRY(check(http::send(r)));
  return read_json(*answer, false);
}

// Creates an upload, then sends chunks until an answer carries "file", which is the result. The
// offset is the one piece of state steering the loop, and the Hub's word on it replaces the local
// one after each accepted chunk or conflict.
std::expected<platform::Value, HubError> HubClient::upload_workspace_zip_file(std::string_view session_id,
                                                                              std::string_view name,
                                                                              const std::filesystem::path& path,
                                                                              std::string_view purpose,
                                                                              const Progress& progress) const {
  platform::runtime::may_block("a zip uploaded to the Hub");
  auto io = [&](int err) { return HubError::stream(fmt::format("{}: {}", name, platform::files::errno_text(err))); };
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO with no writer.
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(io(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(io(errno));
  // The size is fixed here for the whole upload: it is announced to the Hub, bounds the chunks and
  // scales the progress. Bytes appended to the file later are not sent.
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  auto report = [&](std::uint64_t done) {
    if (progress) progress(done, size);
  };

  const std::string session = platform::text::percent_encode_segment(session_id);
  auto create_url = TRY(relay_url(base_, fmt::format("/sessions/{}/workspace-zips/uploads", session)));
  platform::Value create = {{"name", std::string(name)}, {"size", size}, {"purpose", std::string(purpose)}};
  http::Request cr{"POST", create_url, {bearer(token_), {"Content-Type", "application/json"}}, platform::sorted(create).dump()};
  auto created_answer = check(http::send(cr));
  if (!created_answer) {
    // A 404 on creation is taken as a Hub without resumable uploads. The size is checked before
    // the fallback, which holds the whole file in memory.
    if (created_answer.error().kind() != HubError::Kind::NotFound) return std::unexpected(created_answer.error());
    if (size > UPLOAD_LIMIT)
      return std::unexpected(HubError::too_large(fmt::format("{} is over 25 MB, the most this Pellora server takes", name)));
    auto whole = read_at(file.get(), 0, static_cast<std::size_t>(size));
    if (!whole) return std::unexpected(HubError::stream(fmt::format("{}: {}", name, whole.error())));
    return upload_workspace_zip(*this, session_id, name, std::move(*whole));
  }
  auto created = TRY(read_json(**created_answer, false));
  auto* id = member(created, "upload_id");
  if (!id || !id->is_string()) return std::unexpected(HubError::stream("no upload_id"));
  const std::uint64_t chunk = chunk_of(created);
  // The Hub may name a starting offset other than 0; sending begins there.
  std::uint64_t offset = unsigned_member(created, "offset").value_or(0);
  auto upload_url = relay_url(base_, fmt::format("/sessions/{}/workspace-zips/uploads/{}", session,
                                                  platform::text::percent_encode_segment(id->get<std::string>())));
  if (!upload_url) return std::unexpected(upload_url.error());

  auto status = [&]() -> std::expected<platform::Value, HubError> {
    auto a = TRY(check(http::send({"GET", *upload_url, {bearer(token_)}, std::nullopt})));
    return read_json(*a, false);
  };

  int failures = 0, stuck = 0, setbacks = 0;
  std::optional<HubError> last;
  // Every way the offset moves goes through here, so no Hub can keep the
  // upload going round for ever.
  auto moved = [&](std::uint64_t before, std::uint64_t after) -> std::optional<HubError> {
    // Progress clears stuck but not setbacks, which add up over the whole upload. A step back
    // counts in both: going from 8 to 4 and on to 8 leaves setbacks at 1 and stuck at 0. The
    // fourth setback or the tenth round in a row without progress ends the upload.
    if (after > before) {
      stuck = 0;
      return std::nullopt;
    }
    if (after < before && ++setbacks > MAX_SETBACKS)
      return HubError::stream(fmt::format("{}: the server sent the upload back to an earlier offset more than {} times",
                                          name, MAX_SETBACKS));
    if (++stuck >= MAX_STUCK)
      return HubError::stream(fmt::format("{}: the server's offset stayed at {} for {} rounds", name, after, MAX_STUCK));
    return std::nullopt;
  };

  for (;;) {
    const std::uint64_t start = offset;
    // All bytes are there but no answer has carried the file yet, so the Hub is asked for it. An
    // empty zip comes straight here without sending a chunk.
    if (offset >= size) {
      auto s = TRY(status());
      if (auto* f = member(s, "file")) return *f;
      // A status without an offset counts as 0, so the upload starts over, and moved books that as
      // a setback.
      offset = unsigned_member(s, "offset").value_or(0);
      if (offset >= size)
        return std::unexpected(HubError::stream(fmt::format("{}: the server has it whole but made no file of it", name)));
      if (auto stop = moved(start, offset)) return std::unexpected(*stop);
      continue;
    }
    // The last chunk is whatever remains: a size of 10 with chunks of 4 goes out as 4, 4 and 2.
    // The minimum is taken in 64 bits, before the cast.
    auto n = static_cast<std::size_t>(std::min(chunk, size - offset));
    auto c = send_chunk(*this, *upload_url, file.get(), offset, n, name);
    switch (c.is) {
      case Chunk::Is::fatal: return std::unexpected(c.error);
      case Chunk::Is::accepted: {
        // Only an accepted chunk clears the retry count; a conflict leaves it as it is and is
        // bounded by moved instead.
        failures = 0;
        if (auto* f = member(c.answer, "file")) {
          report(size);
          return *f;
        }
        auto o = unsigned_member(c.answer, "offset");
        if (!o) return std::unexpected(HubError::stream("no offset"));
        offset = *o;
        break;
      }
      case Chunk::Is::resync: offset = c.offset; break;
      case Chunk::Is::retry: {
        last = c.error;
        // ZIP_RETRIES failures in a row are retried, and the next one is returned. As the count is
        // raised before the pause, a 500 ms unit gives waits of 1, 2 and 4 seconds.
        if (++failures > ZIP_RETRIES) return std::unexpected(*last);
        timing().pause(timing().zip_retry_unit * (1 << failures));
        // The failed request may still have reached the Hub, so its state decides where to go on,
        // and the file may even be finished. If this question fails too, the same chunk is sent
        // again.
        if (auto s = status()) {
          if (auto* f = member(*s, "file")) return *f;
          if (auto o = unsigned_member(*s, "offset")) offset = *o;
        }
        break;
      }
    }
    if (auto stop = moved(start, offset)) return std::unexpected(*stop);
    // The reported figure can fall when the Hub sends the upload back.
    report(offset);
  }
}

}  // namespace hub
