#pragma once
// The commands whose bodies workspace owns; the program's command table adds them.
#include "dispatch/dispatch.hpp"

namespace workspace { void register_commands(dispatch::Registry&); }
