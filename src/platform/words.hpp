#pragma once
// Words of the user-facing texts that name the other system's own facilities,
// and what this system says instead. Every text that needs one looks it up
// here, so the whole list stays in one place.
#include <string_view>

namespace platform::words {

struct Word {
  std::string_view designed;
  std::string_view here;
};

inline constexpr Word TABLE[] = {
    {"this Mac", "this computer"},
    {"no app on this Mac opens", "no app on this computer opens"},
    {"Mac", "computer"},
    {"Show in Finder", "Show in Files"},
    {"macOS Keychain", "the keyring"},
    {"the Keychain", "the keyring"},
    {"keychain", "keyring"},
    {"macOS's sandbox", "the sandbox"},
    {"osxkeychain", "libsecret"},
    {"install Docker Desktop or OrbStack", "install Docker Engine and its Compose plugin"},
};

// The word said here in place of `designed`; a word missing from the table
// does not compile.
consteval std::string_view here(std::string_view designed) {
  for (const auto& w : TABLE)
    if (w.designed == designed) return w.here;
  throw "a word missing from platform::words::TABLE";
}

inline constexpr std::string_view THE_SANDBOX = here("macOS's sandbox");

}  // namespace platform::words
