#include "skills/commands.hpp"

namespace skills {

void register_commands(dispatch::Registry& r) {}

}  // namespace skills
