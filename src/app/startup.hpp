#pragma once
// Runs the creation of the application context on a short-lived thread with an
// 8 MiB stack, so a large context never strains the main thread's stack.
#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "dispatch/config.hpp"

namespace startup {

inline constexpr std::size_t CONTEXT_STACK = 8 * 1024 * 1024;

// The line start-up writes before it exits with status 101.
std::expected<config::Context, std::string> create_context(std::function<config::Context()> make);

}  // namespace startup
