/*
 * Turns three environment variables into settings for a test's network setup when
 * PELLORA_TEST_BUILD is defined; without it the same functions are constants.
 */
#include "platform/test_network.hpp"

#include <algorithm>
#include <cstdlib>

namespace platform::test_network {
namespace {

// An empty variable counts as unset. Only the test build calls this, hence the attribute.
[[maybe_unused]] std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

#ifdef PELLORA_TEST_BUILD
std::optional<std::string> proxy() {
  auto p = env("PELLORA_TEST_TESSEL_PROXY");
  // Loopback only: a test build never sends the platform's cookies elsewhere.
  if (p && !p->starts_with("http://127.0.0.1:")) return std::nullopt;
  return p;
}
std::optional<std::string> ca_file() { return env("PELLORA_TEST_CA"); }
std::vector<std::string> tls_hosts() {
  std::vector<std::string> out;
  auto list = env("PELLORA_TEST_TLS_HOSTS").value_or("");
  // Empty items are skipped: "a,,b" gives "a" and "b". Without a further comma `end` is the list's
  // size, so `at` passes it and the loop ends.
  for (std::size_t at = 0; at < list.size();) {
    auto end = std::min(list.find(',', at), list.size());
    if (end > at) out.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return out;
}
#else
std::vector<std::string> tls_hosts() { return {}; }
std::optional<std::string> proxy() { return std::nullopt; }
std::optional<std::string> ca_file() { return std::nullopt; }
#endif

}  // namespace platform::test_network
