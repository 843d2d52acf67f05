#pragma once
// The routes whose tools come with later versions of the app: each has one
// place here, answering the failed outcome NOT_YET until its tool replaces it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/json.hpp"
#include "client_calls/run_in.hpp"
#include "toolkit/outcome.hpp"

namespace client_calls::pending {

// skill.read and skill.run.
Outcome skill_call(std::string_view kind, const platform::Value& args);
// browser.fetch and browser.screenshot.
Outcome browser_call(std::string_view kind, const platform::Value& args);
// fs.read of a file whose name has an archive suffix: none for any other
// file, which fs.read then reads itself.
std::optional<Outcome> archive_read(const std::filesystem::path& real, std::string_view shown, std::uintmax_t size);
// fs.extract.
Outcome archive_extract(const std::filesystem::path& root, const platform::Value& args);

}  // namespace client_calls::pending
