#pragma once
// Readable test failures for tool outcomes.
#include <ostream>

#include "toolkit/outcome.hpp"

namespace client_calls {
inline void PrintTo(const Outcome& o, std::ostream* os) { *os << o.to_json().dump(); }
}  // namespace client_calls
