#include "platform/test_network.hpp"

#include <cstdlib>

namespace platform::test_network {
namespace {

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
#else
std::optional<std::string> proxy() { return std::nullopt; }
std::optional<std::string> ca_file() { return std::nullopt; }
#endif

}  // namespace platform::test_network
