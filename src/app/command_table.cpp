/*
 * Builds the command registry on first use, asking each subsystem in turn to add its entries, and
 * hands out one shared const reference.
 */
#include "app/command_table.hpp"

#include "client_calls/commands.hpp"
#include "gate/commands.hpp"
#include "hub/commands.hpp"
#include "local_config/commands.hpp"
#include "procs/commands.hpp"
#include "skills/commands.hpp"
#include "tessel/commands.hpp"
#include "workspace/commands.hpp"

namespace app {

const dispatch::Registry& table() {
  // The initializer runs on the first call only, even when threads race, so no subsystem is asked
  // twice.
  static const dispatch::Registry registry = [] {
    dispatch::Registry r;
    app::register_commands(r);
    local_config::register_commands(r);
    hub::register_commands(r);
    gate::register_commands(r);
    procs::register_commands(r);
    client_calls::register_commands(r);
    skills::register_commands(r);
    workspace::register_commands(r);
    tessel::register_commands(r);
    return r;
  }();
  return registry;
}

}  // namespace app
