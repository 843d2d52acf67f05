#include "app/commands.hpp"

namespace local_config {

void register_commands(dispatch::Registry& r) {}

}  // namespace local_config
