/*
 * Gives the command table one call for gate's commands; the body adds none to the registry.
 */
#include "gate/commands.hpp"

namespace gate {

void register_commands(dispatch::Registry& r) {}

}  // namespace gate
