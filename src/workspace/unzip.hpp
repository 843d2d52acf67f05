#pragma once
// Zip extraction: a header pass that checks every entry before anything is
// written, then the data into a staging folder, placed in one rename.
#include <expected>
#include <filesystem>

#include "platform/json.hpp"
#include "toolkit/outcome.hpp"
#include "workspace/extraction.hpp"

namespace zips {

// `fd` is a zip open for reading (not owned); `dest` passed check_dest already.
std::expected<Unpacked, client_calls::Outcome> unpack_from(int fd, const std::filesystem::path& dest,
                                                           const Limits& limits);

// The import of a zip as a project folder (the UI and workspace.import).
std::expected<platform::Value, client_calls::Outcome> unpack_into(int fd, const std::filesystem::path& dest);

}  // namespace zips
