/*
 * Adds the commands of nine subsystems to a registry the caller owns, in a fixed order.
 */
#include "app/commands.hpp"

namespace app {

void register_all(dispatch::Registry& r) {
  app::register_commands(r);
  local_config::register_commands(r);
  hub::register_commands(r);
  gate::register_commands(r);
  procs::register_commands(r);
  client_calls::register_commands(r);
  skills::register_commands(r);
  workspace::register_commands(r);
  tessel::register_commands(r);
}

}  // namespace app
