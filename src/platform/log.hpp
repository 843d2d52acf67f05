#pragma once
// Diagnostic lines for developers: written to stderr only when PELLORA_DEBUG is
// set to a non-empty value; a normal run prints nothing.
#include <string_view>

namespace platform::log {

bool debug_enabled();
void debug(std::string_view message);

}  // namespace platform::log
