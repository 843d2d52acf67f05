#pragma once
// The commands whose bodies gate owns; the program's command table adds them.
#include "dispatch/dispatch.hpp"

namespace gate { void register_commands(dispatch::Registry&); }
