#pragma once
// The agent's link downloads into the folder: the Pellora server's ticket
// checked, the link and every address it resolves to checked (https on 443,
// public addresses only), at most 3 redirects each checked again, the body
// streamed into a temporary file beside the target under a stall timer and a
// size cap, then moved into place without replacing anything.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/http.hpp"
#include "platform/json.hpp"
#include "toolkit/outcome.hpp"

namespace changes {
class Journal;
}

namespace client_calls::downloads {

inline constexpr std::uint64_t DEFAULT_MAX = 2147483648ULL;  // 2 GiB
inline constexpr int MAX_REDIRECTS = 3;

// The clocks of a download; tests scale them down.
struct Timing {
  std::chrono::milliseconds head{40'000};   // until the answer's head
  std::chrono::milliseconds stall{30'000};  // between two pieces of the body
  std::chrono::milliseconds report{500};    // between two progress calls
};
Timing& timing();

using Got = hub::http::Answer::Got;

// The body of an answer, piece by piece.
class Body {
 public:
  virtual ~Body() = default;
  virtual Got next(std::string& out, std::chrono::milliseconds limit) = 0;
};

struct Head {
  std::uint16_t status = 0;
  std::optional<std::string> location;
  std::optional<std::uint64_t> length;
  std::unique_ptr<Body> body;
};

struct GetError {
  std::string text;
  bool late = false;  // no head within the limit
};

// The network of a download; the real one is Web, tests put their own in.
class Net {
 public:
  virtual ~Net() = default;
  virtual std::expected<Head, GetError> get(const std::string& url, const std::vector<std::string>& addresses,
                                            std::chrono::milliseconds head_limit) = 0;
  virtual std::expected<std::vector<std::string>, std::string> resolve(const std::string& host) = 0;
  // Whether an address outside the public internet may be reached anyway:
  // never, but for the loopback server of a test.
  virtual bool reaches_anyway(const std::string&) const { return false; }
};

// libcurl: no proxy, no redirects followed, 10 s to connect, the host pinned
// to the checked addresses so no second lookup can lead elsewhere.
class Web : public Net {
 public:
  Web() = default;
  std::expected<Head, GetError> get(const std::string& url, const std::vector<std::string>& addresses,
                                    std::chrono::milliseconds head_limit) override;
  std::expected<std::vector<std::string>, std::string> resolve(const std::string& host) override;
  bool reaches_anyway(const std::string& address) const override;

  // Tests only: https links are fetched over plain http from a server on
  // 127.0.0.1 at `port`, and loopback addresses pass.
  static Web loopback_for_tests(int port);

 private:
  int test_port_ = 0;
};

using Progress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

bool is_link(const platform::Value& args);
std::uint64_t now();
Outcome too_large(std::uint64_t max);
std::string mb(std::uint64_t bytes);
std::string progress_line(std::uint64_t done, std::optional<std::uint64_t> total);
// The host (IPv6 without brackets), or why the link is not downloaded.
std::expected<std::string, Outcome> checked(const std::string& url);
bool is_public(const std::string& address);

Outcome save(const platform::Value& args, const std::filesystem::path& root, Net& net, const Progress& progress,
             changes::Journal* journal, std::uint64_t max, std::uint64_t now);

}  // namespace client_calls::downloads
