#include "procs/background.hpp"

namespace background {
// No background processes exist yet.
void stop_all() {}
}  // namespace background
