#pragma once
// The agent's two archive operations: the listing that `fs.read` answers for
// an archive, and `fs.extract` of an archive in the chat's folder into a new
// folder beside it or one the agent names.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/changes.hpp"
#include "platform/json.hpp"
#include "toolkit/outcome.hpp"
#include "workspace/tars.hpp"

namespace archives {

// The archive's entries (at most 14200 characters of them) and its totals.
std::expected<platform::Value, client_calls::Outcome> list(const std::filesystem::path& path, std::string_view shown,
                                                           Kind kind);

// What `fs.read` answers for a file with an archive's name: its listing, or a
// failure when it is larger than archive_bytes().
std::expected<platform::Value, client_calls::Outcome> read_archive(const std::filesystem::path& real,
                                                                   std::string_view shown, Kind kind);

// `fs.extract` with its arguments (`path`, optional `dest`); `folder` is the
// chat folder's canonical root. With the chat's journal every extracted file
// is recorded as created, so undo takes the extraction back.
std::expected<platform::Value, client_calls::Outcome> extract(const std::filesystem::path& folder,
                                                              const platform::Value& args,
                                                              changes::Journal* journal = nullptr);

// Where an extraction goes: the checked `dest`, or the first free
// "{stem}", "{stem}-2", ... "{stem}-50" beside the archive.
std::expected<std::pair<std::filesystem::path, std::string>, client_calls::Outcome> destination(
    const std::filesystem::path& folder, const std::filesystem::path& real, std::string_view shown,
    std::string_view stem, std::string_view dest);

// Appends the regular files below `dir` in name order, each as its
// folder-relative path and its real path; stops once it holds more than `limit`.
void files_under(const std::filesystem::path& folder, const std::filesystem::path& dir,
                 std::vector<std::pair<std::string, std::filesystem::path>>& list, std::size_t limit);

}  // namespace archives
