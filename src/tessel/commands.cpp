#include "app/commands.hpp"

namespace tessel {

void register_commands(dispatch::Registry& r) {}

}  // namespace tessel
