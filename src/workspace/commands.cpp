#include "app/commands.hpp"

namespace workspace {

void register_commands(dispatch::Registry& r) {}

}  // namespace workspace
