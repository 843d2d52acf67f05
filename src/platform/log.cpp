#include "platform/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace platform::log {

bool debug_enabled() {
  const char* v = std::getenv("PELLORA_DEBUG");
  return v != nullptr && *v != '\0';
}

void debug(std::string_view message) {
  if (!debug_enabled()) return;
  // One write per line, so lines from several threads do not interleave.
  std::string line = "[debug] ";
  line.append(message);
  line.push_back('\n');
  static std::mutex m;
  std::lock_guard lock(m);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform::log
