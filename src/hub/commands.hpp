#pragma once
// The commands whose bodies hub owns; the program's command table adds them.
#include "dispatch/dispatch.hpp"

namespace hub { void register_commands(dispatch::Registry&); }
