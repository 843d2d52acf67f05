// The machine's load average, printed beside a benchmark's figures: a ratio
// taken while other work runs says little.
#pragma once

#include <fmt/format.h>

#include <fstream>
#include <string>

namespace bench {

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return fmt::format("{} {} {}", a, b, c);
}

}  // namespace bench
