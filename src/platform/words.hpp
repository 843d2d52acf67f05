#pragma once
// Words of the design that name macOS itself, and what this system says in
// their place. Every other text stays as designed.
#include <array>
#include <string_view>
#include <utility>

namespace platform::words {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> TABLE = {{
    {"this Mac", "this computer"},
    {"Mac", "computer"},
    {"Show in Finder", "Show in Files"},
    {"macOS Keychain", "the keyring"},
    {"the Keychain", "the keyring"},
    {"macOS's sandbox", "the sandbox"},
}};

inline constexpr std::string_view THE_SANDBOX = "the sandbox";

}  // namespace platform::words
