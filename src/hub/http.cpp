#include "hub/http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <mutex>

#include "hub/timing.hpp"
#include "hub/url.hpp"
#include "platform/runtime.hpp"
#include "platform/test_network.hpp"
#include "platform/text.hpp"
#include "platform/try.hpp"

// libcurl makes socket pairs of its own (the multi handle's wake-up pair, the
// resolver thread's pair) without close-on-exec. Defined here, in the module
// every Hub call links, this replaces the C library's socketpair for the whole
// process, so no pair leaks into a child started meanwhile.
extern "C" int socketpair(int domain, int type, int protocol, int sv[2]) {
  return static_cast<int>(::syscall(SYS_socketpair, domain, type | SOCK_CLOEXEC, protocol, sv));
}

namespace hub::http {

using Clock = std::chrono::steady_clock;

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

curl_socket_t open_socket(void*, curlsocktype, struct curl_sockaddr* a) {
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// The failure of a wait that outlasted the stall limit.
std::string stalled(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("the Hub sent nothing for {} seconds", ms / 1000);
  return fmt::format("the Hub sent nothing for {} ms", ms);
}

constexpr int MAX_REDIRECTS = 10;

// Only these are followed; any other 3xx is the answer itself.
bool is_redirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

bool named(const std::pair<std::string, std::string>& header, std::string_view name) {
  return platform::text::ascii_lower(header.first) == name;
}

// The request of the next hop. 301, 302 and 303 continue as a GET without the
// body; 307 and 308 repeat the request. The token never goes to another origin.
Request redirected(Request r, long code, std::string target) {
  if (code == 301 || code == 302 || code == 303) {
    r.method = "GET";
    r.body.reset();
    r.parts.clear();
    r.stream.reset();
    std::erase_if(r.headers, [](const auto& h) { return named(h, "content-type"); });
  }
  Url from, to;
  from.parse(r.url);
  to.parse(target);
  auto a = from.origin(), b = to.origin();
  if (!a || !b || *a != *b) std::erase_if(r.headers, [](const auto& h) { return named(h, "authorization"); });
  r.url = std::move(target);
  return r;
}

}  // namespace

struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  CURLU* url = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  // The head of the current answer: its header lines as (name, value).
  std::vector<std::pair<std::string, std::string>> head;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* resolve = nullptr;
  curl_slist* connect_to = nullptr;
  // The sources the request's body is read from; deques keep their addresses.
  std::deque<Source> sources;
  std::string source_error;  // why a source stopped the request
  struct Feed {
    Transfer* t;
    Source* source;
  };
  std::deque<Feed> feeds;

  bool head_done = false;  // the head of the answer (not an interim one) has arrived
  bool done = false;
  CURLcode result = CURLE_OK;
  std::deque<std::string> chunks;
  Clock::time_point activity = Clock::now();  // the last byte either way
  curl_off_t uploaded = 0;
  long status = 0;
  std::string effective;
  std::string redirect;  // the absolute target a 3xx answer names

  ~Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (url) curl_url_cleanup(url);
    if (headers) curl_slist_free_all(headers);
    if (mime) curl_mime_free(mime);
    if (resolve) curl_slist_free_all(resolve);
    if (connect_to) curl_slist_free_all(connect_to);
  }

  static size_t on_read(char* buf, size_t size, size_t n, void* arg) {
    auto* f = static_cast<Feed*>(arg);
    f->t->activity = Clock::now();
    auto got = f->source->read(buf, size * n);
    if (!got) {
      f->t->source_error = got.error();
      return CURL_READFUNC_ABORT;
    }
    return *got;
  }

  Feed* feed(const Source& s) {
    sources.push_back(s);
    feeds.push_back({this, &sources.back()});
    return &feeds.back();
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    t->activity = Clock::now();
    if (t->head_done) return size * n;  // trailers
    if (line.starts_with("HTTP/")) {
      t->head.clear();  // an interim answer's or a redirect's head is not this one's
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                                value.back() == '\t'))
        value.remove_suffix(1);
      t->head.emplace_back(platform::text::ascii_lower(line.substr(0, colon)), std::string(value));
    }
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code < 100 || code >= 200) t->head_done = true;
    }
    return size * n;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->activity = Clock::now();
    // Bodies of interim answers are not the answer's.
    if (t->head_done && size * n > 0) t->chunks.emplace_back(data, size * n);
    return size * n;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    if (ulnow != t->uploaded) {
      t->uploaded = ulnow;
      t->activity = Clock::now();
    }
    return 0;
  }

  std::string failure() const {
    if (!source_error.empty()) return source_error;
    if (errbuf[0]) return errbuf;
    return curl_easy_strerror(result);
  }

  // Drives the transfer until `ready` holds or it ends; false when `deadline`
  // (asked again after every wait) passed first.
  template <class Ready, class Deadline>
  bool run_until(Ready ready, Deadline deadline) {
    for (;;) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE) {
          done = true;
          result = m->data.result;
        }
      }
      if (done) {
        // A complete answer without a head we recognised is still the answer.
        if (result == CURLE_OK) head_done = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        finish_info();
        return true;
      }
      if (ready()) return true;
      auto now = Clock::now();
      auto until = deadline();
      if (now >= until) return false;
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)), nullptr);
    }
  }

  void finish_info() {
    char* u = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u) effective = u;
    char* r = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &r) == CURLE_OK && r) redirect = r;
  }
};

Answer::Answer(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
Answer::~Answer() = default;
long Answer::status() const { return t_->status; }
const std::string& Answer::url() const { return t_->effective; }

std::optional<std::string> Answer::header(std::string_view name) const {
  const std::string key = platform::text::ascii_lower(name);
  for (const auto& [k, v] : t_->head)
    if (k == key) return v;
  return std::nullopt;
}

std::optional<std::uint64_t> Answer::content_length() const {
  curl_off_t n = -1;
  if (curl_easy_getinfo(t_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n) != CURLE_OK || n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::expected<std::string, std::string> Answer::read_all() {
  std::string out;
  auto stall = timing().stall;
  for (;;) {
    while (!t_->chunks.empty()) {
      out += t_->chunks.front();
      t_->chunks.pop_front();
    }
    if (t_->done) {
      if (t_->result != CURLE_OK) return std::unexpected(t_->failure());
      return out;
    }
    bool in_time = t_->run_until([&] { return !t_->chunks.empty(); }, [&] { return t_->activity + stall; });
    if (!in_time) return std::unexpected(stalled(stall));
  }
}

Answer::Got Answer::next(std::string& out, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  for (;;) {
    if (!t_->chunks.empty()) {
      out = std::move(t_->chunks.front());
      t_->chunks.pop_front();
      return Got::chunk;
    }
    if (t_->done) {
      if (t_->result == CURLE_OK) return Got::end;
      out = t_->failure();
      return Got::failed;
    }
    if (!t_->run_until([&] { return !t_->chunks.empty(); }, [&] { return until; })) return Got::silent;
  }
}

namespace {

// One exchange, up to the head of its answer; redirects are not followed here.
std::expected<std::unique_ptr<Transfer>, std::string> exchange(const Request& request) {
  platform::runtime::may_block("a Hub request");
  auto t = std::make_unique<Transfer>();
  t->url = curl_url();
  // No scheme guessing: a base without one is not a URL.
  if (CURLUcode rc = curl_url_set(t->url, CURLUPART_URL, request.url.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(fmt::format("{}: {}", request.url, curl_url_strerror(rc)));
  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  if (!t->easy || !t->multi) return std::unexpected(std::string("the HTTP client could not start"));
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_CURLU, t->url);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  const auto& pin = request.pinned;
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, pin ? pin->protocols.c_str() : "http,https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(pin ? pin->connect.count() : timing().connect.count()));
  if (pin) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    for (const auto& r : pin->resolve) t->resolve = curl_slist_append(t->resolve, r.c_str());
    for (const auto& c : pin->connect_to) t->connect_to = curl_slist_append(t->connect_to, c.c_str());
    if (t->resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, t->resolve);
    if (t->connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connect_to);
  }
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  if (auto ca = platform::test_network::ca_file()) curl_easy_setopt(e, CURLOPT_CAINFO, ca->c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  // Reads of up to 100 KiB, as the curl tool takes them: a turn streams megabytes.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 100L * 1024);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Transfer::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());

  const auto& m = request.method;
  if (request.stream) {
    auto* f = t->feed(*request.stream);
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.stream->size));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, Transfer::on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, f);
    // Large bodies go in large writes; the pieces stay in memory we own.
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 524288L);
    if (m != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (!request.parts.empty()) {
    t->mime = curl_mime_init(e);
    for (const auto& p : request.parts) {
      curl_mimepart* part = curl_mime_addpart(t->mime);
      curl_mime_name(part, p.name.c_str());
      if (p.source) {
        auto* f = t->feed(*p.source);
        curl_mime_data_cb(part, static_cast<curl_off_t>(p.source->size), Transfer::on_read, nullptr, nullptr, f);
      } else {
        curl_mime_data(part, p.data.data(), p.data.size());
      }
      if (p.file_name) curl_mime_filename(part, p.file_name->c_str());
      if (p.content_type && curl_mime_type(part, p.content_type->c_str()) != CURLE_OK)
        return std::unexpected(fmt::format("{}: not a content type", *p.content_type));
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (request.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "POST") {
    // An empty body of our own, so curl never falls back to reading stdin.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, "");
  } else if (m != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  for (const auto& [k, v] : request.headers)
    t->headers = curl_slist_append(t->headers, fmt::format("{}: {}", k, v).c_str());
  // curl's own additions that the request must not carry: a form content type
  // on a body-less POST and the 100-continue pause.
  bool typed = !request.parts.empty() || std::any_of(request.headers.begin(), request.headers.end(),
                                                     [](const auto& h) { return named(h, "content-type"); });
  if (!typed) t->headers = curl_slist_append(t->headers, "Content-Type:");
  t->headers = curl_slist_append(t->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_multi_add_handle(t->multi, e);

  auto stall = timing().stall;
  t->activity = Clock::now();
  const auto started = Clock::now();
  bool in_time = pin ? t->run_until([&] { return t->head_done; }, [&] { return started + pin->head; })
                     : t->run_until([&] { return t->head_done; }, [&] { return t->activity + stall; });
  if (!in_time && pin) return std::unexpected(std::string("no answer in time"));
  if (!in_time) return std::unexpected(stalled(stall));
  if (t->done && t->result != CURLE_OK && !t->head_done) return std::unexpected(t->failure());
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t->status);
  t->finish_info();
  return t;
}

}  // namespace

std::expected<std::unique_ptr<Answer>, std::string> send(const Request& request) {
  global_init();
  Request hop = request;
  for (int followed = 0;; ++followed) {
    auto t = TRY(exchange(hop));
    if (hop.pinned) return std::make_unique<Answer>(std::move(t));
    long code = t->status;
    if (is_redirect(code) && !t->done) {
      // curl names the redirect target only once the answer has been read to its end.
      auto& tr = *t;
      auto stall = timing().stall;
      if (!tr.run_until([&] { return tr.done; }, [&] { return tr.activity + stall; }))
        return std::unexpected(stalled(stall));
    }
    bool repeats = code == 307 || code == 308;
    if (!is_redirect(code) || t->redirect.empty() || (hop.streamed() && repeats))
      return std::make_unique<Answer>(std::move(t));
    if (followed == MAX_REDIRECTS) return std::unexpected(fmt::format("more than {} redirects", MAX_REDIRECTS));
    hop = redirected(std::move(hop), code, t->redirect);
  }
}

bool Request::streamed() const {
  return stream || std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.source.has_value(); });
}

std::string path_of(const std::string& url) {
  Url u;
  if (u.parse(url) != CURLUE_OK) return "/";
  return u.part(CURLUPART_PATH).value_or("/");
}

}  // namespace hub::http
