#pragma once
// The commands whose bodies local_config owns; the program's command table adds them.
#include "dispatch/dispatch.hpp"

namespace local_config { void register_commands(dispatch::Registry&); }
