#pragma once
// Every subsystem adds the commands whose bodies it owns.
#include "app/dispatch.hpp"

namespace app { void register_commands(dispatch::Registry&); void register_all(dispatch::Registry&); }
namespace local_config { void register_commands(dispatch::Registry&); }
namespace hub { void register_commands(dispatch::Registry&); }
namespace gate { void register_commands(dispatch::Registry&); }
namespace procs { void register_commands(dispatch::Registry&); }
namespace client_calls { void register_commands(dispatch::Registry&); }
namespace skills { void register_commands(dispatch::Registry&); }
namespace workspace { void register_commands(dispatch::Registry&); }
namespace tessel { void register_commands(dispatch::Registry&); }
