#pragma once
// The commands whose bodies tessel owns; the program's command table adds them.
#include "dispatch/dispatch.hpp"

namespace tessel { void register_commands(dispatch::Registry&); }
