#pragma once
// The commands whose bodies client_calls owns; the program's command table adds them.
#include "dispatch/dispatch.hpp"

namespace client_calls { void register_commands(dispatch::Registry&); }
