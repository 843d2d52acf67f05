#pragma once
// The update package: a .tar.gz holding the `pellora` executable, and its
// installation in place of the running one.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace update_package {

inline constexpr std::size_t MAX_EXECUTABLE = 512u << 20;

// The bytes of the package's `pellora` (a regular file at its top).
std::expected<std::string, std::string> executable_of(std::string_view package);

// Writes the executable beside `target` (mode 0755), flushes it and renames it
// over `target`; a failure leaves `target` as it was.
std::expected<void, std::string> install(const std::filesystem::path& target, std::string_view executable);

}  // namespace update_package
