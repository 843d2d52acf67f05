#pragma once
// Landlock's scopes: a thread that takes them (and everything it starts)
// can reach no abstract unix socket and signal no process made outside them,
// whatever its file system and network allow.
#include <expected>
#include <string>

namespace commands::landlock {

// The first kernel interface version with scopes.
inline constexpr int SCOPES_VERSION = 6;

// The kernel's Landlock interface version; 0 without Landlock.
int version();

// Sets no_new_privs and the abstract-socket and signal scopes on the calling
// thread only; its later children inherit them. There is no way back: call it
// on a thread made for the purpose.
std::expected<void, std::string> scope_this_thread();

}  // namespace commands::landlock
