#pragma once
// The program's command table: every subsystem's commands, registered once.
#include "dispatch/dispatch.hpp"

namespace app {

// The table, filled once with every command whose body exists.
const dispatch::Registry& table();

// The shell's own commands (the launch timeline's page step).
void register_commands(dispatch::Registry&);

}  // namespace app
