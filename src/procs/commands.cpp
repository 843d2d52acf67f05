#include "procs/commands.hpp"

namespace procs {

void register_commands(dispatch::Registry& r) {}

}  // namespace procs
