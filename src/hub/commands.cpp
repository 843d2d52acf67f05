#include "app/commands.hpp"

namespace hub {

void register_commands(dispatch::Registry& r) {}

}  // namespace hub
