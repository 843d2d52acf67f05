/*
 * Downloads a ticketed link into a new file in the folder. save checks the ticket and the target,
 * opens a temporary file beside the target, lets follow walk the redirects and receive stream the
 * body, then moves the file into place, with journal calls before and after the move. The network
 * sits behind Net, and Web is its real form. The addresses of each hop are checked before the
 * request, and the request is bound to that same list. An early return leaves no temporary file,
 * because its owner removes it on destruction.
 */
#include "client_calls/downloads.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "gate/writes.hpp"
#include "hub/url.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "workspace/pack.hpp"
#include "workspace/tars.hpp"

namespace fs = std::filesystem;

namespace client_calls::downloads {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the temporary file; removed unless it was moved into place.
class Partial {
 public:
  explicit Partial(fs::path p) : path_(std::move(p)) {}
  ~Partial() {
    // The early returns in save rely on this to clean up after a failed download.
    if (!kept_) ::unlink(path_.c_str());
  }
  Partial(const Partial&) = delete;
  void keep() { kept_ = true; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool kept_ = false;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  int get() const { return fd_; }
  // Forgetting the number keeps the destructor from closing it again, when another thread may
  // already have been given the same descriptor. The result is returned because close can report a
  // write error.
  int close() {
    int r = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

class AnswerBody : public Body {
 public:
  explicit AnswerBody(std::unique_ptr<hub::http::Answer> a) : a_(std::move(a)) {}
  Got next(std::string& out, std::chrono::milliseconds limit) override { return a_->next(out, limit); }

 private:
  std::unique_ptr<hub::http::Answer> a_;
};

bool v4_public(const unsigned char* b) {
  auto in = [&](unsigned a0, unsigned a1, unsigned a2, unsigned a3, int bits) {
    std::uint32_t x = (std::uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    std::uint32_t net = (a0 << 24) | (a1 << 16) | (a2 << 8) | a3;
    // Shifting a 32-bit value by 32 is undefined in C++, so zero bits needs its own case.
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (x & mask) == (net & mask);
  };
  return !(in(0, 0, 0, 0, 8) || in(10, 0, 0, 0, 8) || in(100, 64, 0, 0, 10) || in(127, 0, 0, 0, 8) ||
           in(169, 254, 0, 0, 16) || in(172, 16, 0, 0, 12) || in(192, 0, 0, 0, 24) || in(192, 0, 2, 0, 24) ||
           in(192, 88, 99, 0, 24) || in(192, 168, 0, 0, 16) || in(198, 18, 0, 0, 15) || in(198, 51, 100, 0, 24) ||
           in(203, 0, 113, 0, 24) || b[0] >= 224);
}

bool literal(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// An IPv6 address has colons of its own, which would blur the colon-separated pin entry built in
// Web::get.
std::string bracketed(const std::string& a) { return a.find(':') != std::string::npos ? "[" + a + "]" : a; }

const platform::Value* member(const platform::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// The link a Location names, read against the current one.
std::optional<std::string> resolved(const std::string& base, const std::string& location) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) out = text;
    curl_free(text);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

Timing& timing() {
  // One set of limits for the whole process, handed out by reference, so a change takes effect in
  // downloads already waiting at their next read.
  static Timing t;
  return t;
}

// A ticket alone also counts as a link, so that ticket_refusal can say the link is missing.
bool is_link(const platform::Value& args) { return args.is_object() && (args.contains("url") || args.contains("ticket")); }

std::uint64_t now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0; the cast would otherwise turn it into a huge time and expire
  // every ticket.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Adds half a unit before dividing by 1048576, so it rounds to the nearest: 1572864 bytes give 2
// MB, and 524287 give 0 MB.
std::string mb(std::uint64_t bytes) { return fmt::format("{} MB", (bytes + 524288) >> 20); }

Outcome too_large(std::uint64_t max) {
  return refused(fmt::format("the file is over {} (PELLORA_MAX_DOWNLOAD): not downloaded", mb(max)));
}

std::string progress_line(std::uint64_t done, std::optional<std::uint64_t> total) {
  if (total) return fmt::format("downloaded {} of {}\n", mb(done), mb(*total));
  return fmt::format("downloaded {}\n", mb(done));
}

std::expected<std::string, Outcome> checked(const std::string& url) {
  hub::Url u;
  auto bad = [] { return std::unexpected(refused("not a link that can be downloaded")); };
  if (u.parse(url) != CURLUE_OK) return bad();
  auto scheme = u.part(CURLUPART_SCHEME);
  if (!scheme || platform::text::ascii_lower(*scheme) != "https")
    return std::unexpected(refused("only an https link is downloaded"));
  auto user = u.part(CURLUPART_USER);
  auto password = u.part(CURLUPART_PASSWORD);
  if ((user && !user->empty()) || password)
    return std::unexpected(refused("a link with a user or a password in it is not downloaded"));
  if (auto port = u.part(CURLUPART_PORT); port && *port != "443")
    return std::unexpected(refused("only a link on the standard https port (443) is downloaded"));
  auto host = u.part(CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(refused("the link has no host"));
  std::string h = *host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  // Cuts the zone from an IPv6 address, as inet_pton doesn't accept one: fe80::1%eth0 becomes
  // fe80::1. The colon test leaves ordinary names alone.
  if (auto zone = h.find('%'); zone != std::string::npos && h.find(':') != std::string::npos) h.resize(zone);
  return h;
}

bool is_public(const std::string& address) {
  unsigned char b[16];
  if (inet_pton(AF_INET, address.c_str(), b) == 1) return v4_public(b);
  // Text that is no address at all is treated as not public.
  if (inet_pton(AF_INET6, address.c_str(), b) != 1) return false;
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, mapped, 12) == 0) return v4_public(b + 12);
  // Only a first byte from 0x20 to 0x3F passes, which already rules out ::1, fc00::/7 and
  // fe80::/10. The tests below take out reserved blocks inside that range.
  if ((b[0] & 0xE0) != 0x20) return false;                                        // outside 2000::/3
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) return false;          // 2001::/32
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;    // 2001:db8::/32
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0x02 && b[4] == 0 && b[5] == 0) return false;  // 2001:2::/48
  if (b[0] == 0x20 && b[1] == 0x02) return false;                                    // 2002::/16
  return true;
}

// ---- the real network ----

Web Web::loopback_for_tests(int port) {
  Web w;
  w.test_port_ = port;
  return w;
}

bool Web::reaches_anyway(const std::string& address) const {
  // Loopback is exempt only on an object made by loopback_for_tests; otherwise the port is 0 and
  // this is false.
  return test_port_ != 0 && (address == "127.0.0.1" || address == "::1");
}

std::expected<std::vector<std::string>, std::string> Web::resolve(const std::string& host) {
  platform::runtime::may_block("a link's name looked up");
  addrinfo hints{};
  // Asks for both IPv4 and IPv6, so that follow sees the whole list a connection could use.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), "443", &hints, &res); rc != 0)
    return std::unexpected(fmt::format("{}: {}", host, gai_strerror(rc)));
  std::vector<std::string> out;
  for (auto* p = res; p; p = p->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* a = p->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr)
                                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr);
    // Repeated addresses are dropped, keeping the resolver's order.
    if (inet_ntop(p->ai_family, a, text, sizeof text) && std::ranges::find(out, std::string(text)) == out.end())
      out.emplace_back(text);
  }
  ::freeaddrinfo(res);
  return out;
}

std::expected<Head, GetError> Web::get(const std::string& url, const std::vector<std::string>& addresses,
                                       std::chrono::milliseconds head_limit) {
  auto host = checked(url);
  if (!host) return std::unexpected(GetError{host.error().message()});
  hub::http::Request r{"GET", url, {}, std::nullopt};
  hub::http::Request::Pinned pin;
  pin.head = head_limit;
  // In test mode the https link is sent as plain http to the local port, whatever host it names.
  if (test_port_) {
    r.url = "http://" + url.substr(std::string_view("https://").size());
    pin.protocols = "http";
    pin.connect_to.push_back(fmt::format("::127.0.0.1:{}", test_port_));
  } else if (!literal(*host) && !addresses.empty()) {
    std::string list;
    // Two appends: GCC 12 warns falsely (-Wrestrict) on "," + string at -O3.
    for (const auto& a : addresses) {
      if (!list.empty()) list += ',';
      list += bracketed(a);
    }
    pin.resolve.push_back(fmt::format("{}:443:{}", *host, list));
  }
  r.pinned = pin;
  auto sent = hub::http::send(r);
  if (!sent) {
    std::string text = sent.error();
    // The URL prefix is removed because follow puts its own words before this text; the comparison
    // below also needs the bare message.
    if (text.starts_with(r.url + ": ")) text = text.substr(r.url.size() + 2);
    // Lateness is recognised by this exact text, so it must stay in step with the wording
    // hub::http::send uses.
    return std::unexpected(GetError{text, text == "no answer in time"});
  }
  auto& a = **sent;
  Head h;
  h.status = static_cast<std::uint16_t>(a.status());
  // Only visible ASCII: anything else is no place to go.
  if (auto loc = a.header("location");
      loc && !loc->empty() && std::all_of(loc->begin(), loc->end(), [](char c) { return c > 0x20 && c < 0x7F; }))
    h.location = *loc;
  h.length = a.content_length();
  // Comes last because the answer is given away here; its status, headers and length are read
  // before. From now on the Head keeps it alive.
  h.body = std::make_unique<AnswerBody>(std::move(*sent));
  return h;
}

// ---- the download ----

namespace {

// A link is fetched only with the Pellora server's ticket for it, before the
// ticket expires.
std::optional<Outcome> ticket_refusal(const platform::Value& args, std::uint64_t now) {
  auto* ticket = member(args, "ticket");
  if (!ticket || !ticket->is_string() || ticket->get<std::string>().empty())
    return refused("a link is downloaded only with the Pellora server's ticket for it");
  if (text(args, "url").empty()) return refused("the ticket came without its link");
  auto* expires = member(args, "expires_at");
  // The sign is tested before the unsigned read, where a negative number would look like a far
  // future. A ticket still holds in its last second: with expires_at 100, now 100 passes and 101
  // is refused.
  if (!expires || !(expires->is_number_unsigned() || (expires->is_number_integer() && expires->get<std::int64_t>() >= 0)) ||
      expires->get<std::uint64_t>() < now)
    return refused("the download's ticket expired: read the file with the app again");
  return std::nullopt;
}

// The answer of the link's server, through its redirects, each hop's
// addresses checked to be on the internet before it is asked.
std::expected<Head, Outcome> follow(std::string url, Net& net) {
  // hop counts the redirects already followed, so at most MAX_REDIRECTS + 1 requests are sent.
  for (int hop = 0;; ++hop) {
    auto host = checked(url);
    if (!host) return std::unexpected(host.error());
    std::vector<std::string> addresses;
    if (literal(*host)) {
      addresses.push_back(*host);
    } else {
      auto found = net.resolve(*host);
      if (!found) return std::unexpected(failed(fmt::format("couldn't find the link's server: {}", found.error())));
      if (found->empty()) return std::unexpected(failed(fmt::format("couldn't find the link's server: {}", *host)));
      addresses = std::move(*found);
    }
    // One address that fails refuses the whole host, even beside public ones, because the request
    // may connect to any address in the list.
    for (const auto& a : addresses)
      if (!is_public(a) && !net.reaches_anyway(a))
        return std::unexpected(
            failed(fmt::format("{} is a private or reserved address: links are downloaded only from the internet", a)));
    auto got = net.get(url, addresses, timing().head);
    if (!got) {
      if (got.error().late) return std::unexpected(failed("the link's server didn't answer in time"));
      return std::unexpected(failed(fmt::format("the download failed: {}", got.error().text)));
    }
    Head head = std::move(*got);
    if (head.status >= 300 && head.status <= 399) {
      if (!head.location)
        return std::unexpected(failed(fmt::format("the link answered {} without saying where to", head.status)));
      if (hop == MAX_REDIRECTS)
        return std::unexpected(failed(fmt::format("the link redirects more than {} times", MAX_REDIRECTS)));
      // A Location may be relative, so it is read against the current URL. The result goes back
      // through checked and the address test at the top of the loop.
      auto next = resolved(url, *head.location);
      if (!next) return std::unexpected(failed("the link redirects to something that isn't a link"));
      url = *next;
      continue;
    }
    if (head.status < 200 || head.status > 299) {
      // These three statuses are the ones a server commonly gives for a link that is no longer
      // valid, hence the hint.
      bool hint = head.status == 401 || head.status == 403 || head.status == 410;
      return std::unexpected(failed(fmt::format(
          "the link answered {}{}", head.status,
          hint ? " (the app's link may have expired: read the file with the app again)" : "")));
    }
    return head;
  }
}

// The answer's body into `fd`, synced, with progress now and then: the bytes
// received, or why not.
std::expected<std::uint64_t, Outcome> receive(Head& head, int fd, std::uint64_t max, const Progress& progress) {
  std::uint64_t got = 0;
  auto report = [&] {
    if (progress) progress(got, head.length);
  };
  // Reports zero bytes at once, so progress shows before the first data arrives.
  report();
  auto last = Clock::now();
  std::string chunk;
  for (;;) {
    // A missing body counts as an empty one and still has to pass the length check under end. The
    // time limit applies to each read, not to the whole download.
    switch (head.body ? head.body->next(chunk, timing().stall) : Got::end) {
      case Got::silent:
        return std::unexpected(
            failed(fmt::format("the download stalled ({} s without a byte)", timing().stall.count() / 1000)));
      // On failure chunk holds the error text, not data.
      case Got::failed: return std::unexpected(failed(fmt::format("the download broke off: {}", chunk)));
      case Got::chunk:
        got += chunk.size();
        // Counts the bytes that really arrive, since the length may be absent or wrong, and stops
        // before the chunk that passes the limit is written.
        if (got > max) return std::unexpected(too_large(max));
        if (auto w = platform::files::write_all(fd, chunk); !w)
          return std::unexpected(failed(fmt::format("couldn't write the file: {}", w.error())));
        if (Clock::now() - last >= timing().report) {
          report();
          last = Clock::now();
        }
        break;
      case Got::end:
        // A body that ends early can be noticed only when the server gave a length; without one,
        // the end is taken as complete.
        if (head.length && got < *head.length)
          return std::unexpected(failed(fmt::format("the download broke off at {} of {}", mb(got), mb(*head.length))));
        // Flushed before save moves the file, so that a crash can't leave the final name on
        // contents that never reached the disk.
        if (::fsync(fd) != 0)
          return std::unexpected(failed(fmt::format("couldn't write the file: {}", platform::files::errno_text(errno))));
        report();
        return got;
    }
  }
}

}  // namespace

Outcome save(const platform::Value& args, const fs::path& root, Net& net, const Progress& progress,
             changes::Journal* journal, std::uint64_t max, std::uint64_t now) {
  platform::runtime::may_block("a link downloaded");
  // Tested first, so a refused ticket creates no folder or file and sends no request.
  if (auto no = ticket_refusal(args, now)) return *no;
  const std::string url = text(args, "url");

  const std::string path = text(args, "path");
  auto target = writes::target(root, path);
  if (!target) return target.error();
  const auto& shown = target->shown;
  const auto& real = target->real;
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling link counts as existing. A status that
  // can't be read counts as existing too.
  if (fs::symlink_status(real, ec).type() != fs::file_type::not_found)
    return refused(fmt::format("{} exists: pick another path", shown));
  std::string file_name = platform::text::lossy(real.filename().native());
  std::string name = text(args, "name");
  if (name.empty()) name = file_name;
  if (real.parent_path().empty()) return refused(fmt::format("{}: no folder around it", shown));
  if (auto made = writes::make_parents(*target); !made) return failed(fmt::format("{}: {}", shown, made.error()));
  auto folder = real.parent_path();
  // In the target's own folder, so that the later move stays on one filesystem.
  auto temp_path = folder / fmt::format(".{}.pellora-download-{}", file_name, zips::unique());
  // O_EXCL refuses a name that is already taken, even by a link. Partial is created only after
  // this succeeds, so it never removes a file that this call didn't create.
  Fd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0)
    return failed(fmt::format("{}: {}", platform::text::lossy(temp_path.native()), platform::files::errno_text(errno)));
  Partial partial(temp_path);

  {
    hub::Url u;
    if (u.parse(url) != CURLUE_OK) return refused("not a link that can be downloaded");
  }
  auto head = follow(url, net);
  if (!head) return head.error();
  // An announced size over the limit ends the download before any of the body is read.
  if (head->length && *head->length > max) return too_large(max);
  auto got = receive(*head, fd.get(), max, progress);
  if (!got) return got.error();
  // Closed by hand because the destructor would drop an error reported only at this point.
  if (fd.close() != 0) return failed(fmt::format("couldn't write the file: {}", platform::files::errno_text(errno)));
  // Looked at again because the download may have taken long. The move below still has to handle
  // something appearing after this test.
  if (fs::symlink_status(real, ec).type() != fs::file_type::not_found)
    return refused(fmt::format("{} appeared while it downloaded: pick another path", shown));
  // The journal call comes before the move, while the target is still absent; if it fails, the
  // file isn't put in place.
  if (auto k = writes::kept(journal, shown, real, "saved"); !k) return k.error();
  if (auto moved = writes::move_new(partial.path(), real, shown); !moved) {
    // Something appeared meanwhile: the journal is told what is there.
    writes::recorded(journal, shown, real);
    return moved.error();
  }
  partial.keep();
  // If this fails, its outcome is returned although the file is already in place and stays there.
  if (auto r = writes::recorded(journal, shown, real)) return *r;

  platform::Value v = platform::Value::object();
  v["path"] = path;
  v["created"] = true;
  v["bytes"] = *got;
  v["name"] = name;
  v["source"] = "link";
  // Judged by the link's given name, not the saved one: a name of site.zip saved as data is still
  // looked up as site.zip.
  if (auto kind = archives::kind_of(name)) v["archive"] = std::string(archives::kind_name(kind->first));
  return Outcome::of(std::move(v));
}

}  // namespace client_calls::downloads
