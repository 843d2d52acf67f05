#pragma once
// One HTTP exchange with the Hub over libcurl: send a request, wait for the
// answer's head, then read its body whole or chunk by chunk. Every wait has a
// limit (the connect and stall limits of `timing()`), so no call hangs.
// Redirects (301, 302, 303, 307, 308) are followed, at most 10, http and
// https only; any other 3xx is the answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hub::http {

// A body handed to curl piece by piece as it sends, so nothing but the piece
// at hand is copied. `read` fills up to n bytes and answers how many (0 at
// the end); an error text aborts the request with that text.
struct Source {
  std::uint64_t size = 0;
  std::function<std::expected<std::size_t, std::string>(char* buf, std::size_t n)> read;
};

// One part of a multipart/form-data body: `data`, or a streamed `source`.
struct Part {
  std::string name, data;
  std::optional<std::string> file_name, content_type;
  std::optional<Source> source = std::nullopt;
};

struct Request {
  std::string method;  // GET, POST, PUT, PATCH or DELETE
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // A multipart/form-data body in place of `body`, parts in order.
  std::vector<Part> parts = {};
  // A streamed body in place of `body`. A request with a streamed body or
  // part is sent once: a redirect that would repeat it is the answer.
  std::optional<Source> stream = std::nullopt;

  // For a request to a server that is not the Hub (the agent's link
  // downloads): redirects are the answer, no proxy, the name pinned to
  // checked addresses ("host:port:addr,addr"), only these protocols, and
  // limits of its own in place of the Hub's.
  struct Pinned {
    std::vector<std::string> resolve;
    std::vector<std::string> connect_to;
    std::string protocols = "https";
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds head{40'000};
  };
  std::optional<Pinned> pinned = std::nullopt;

  bool streamed() const;
};

struct Transfer;

class Answer {
 public:
  explicit Answer(std::unique_ptr<Transfer> t);
  ~Answer();
  Answer(const Answer&) = delete;

  long status() const;
  // The URL that answered, after redirects.
  const std::string& url() const;
  // The first value of a header of the answer (name in any case), trimmed of
  // spaces and tabs; none when it is missing.
  std::optional<std::string> header(std::string_view name) const;
  // The length the answer declares for its body, when it declares one.
  std::optional<std::uint64_t> content_length() const;

  // The whole body; the error is the reading failure's text.
  std::expected<std::string, std::string> read_all();

  enum class Got { chunk, end, silent, failed };
  // The next piece of the body, waiting at most `limit`; `out` holds the chunk,
  // or the failure's text.
  Got next(std::string& out, std::chrono::milliseconds limit);

 private:
  std::unique_ptr<Transfer> t_;
};

// Sends the request and waits for the answer's head. The error is the text of
// why no answer came.
std::expected<std::unique_ptr<Answer>, std::string> send(const Request& request);

// The path of a URL, without query or fragment ("/" when it has none).
std::string path_of(const std::string& url);

}  // namespace hub::http
