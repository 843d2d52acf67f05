#pragma once
// The user's own home folder (HOME) and the log folder derived from it.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/dirs.hpp"

namespace home {

using Lookup = platform::dirs::Lookup;

// The real environment, read lossily (invalid UTF-8 becomes U+FFFD).
std::optional<std::string> user_home(const std::string& name);
std::optional<std::string> home_from(bool windows, const Lookup& env);
// $XDG_STATE_HOME/Pellora when absolute, else <HOME>/.local/state/Pellora.
std::optional<std::filesystem::path> logs_dir();

}  // namespace home
