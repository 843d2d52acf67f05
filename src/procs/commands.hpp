#pragma once
// The commands whose bodies procs owns; the program's command table adds them.
#include "dispatch/dispatch.hpp"

namespace procs { void register_commands(dispatch::Registry&); }
