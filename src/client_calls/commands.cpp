#include "client_calls/commands.hpp"

namespace client_calls {

void register_commands(dispatch::Registry& r) {}

}  // namespace client_calls
