#pragma once
// The commands whose bodies skills owns; the program's command table adds them.
#include "dispatch/dispatch.hpp"

namespace skills { void register_commands(dispatch::Registry&); }
