#pragma once
// What every extraction shares, zip or tar: the limits, the checks of an
// entry's name, the layout of the kept entries, the staging folder beside the
// destination and the final placement in one rename.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "toolkit/outcome.hpp"

namespace zips {

inline constexpr std::uint64_t MiB = 1048576;
inline constexpr const char* OVER_LIMIT = "the archive extracts to more than its limit";
inline constexpr const char* OVER_RATIO = "compressed over its limit ratio";

struct Limits {
  bool ratio_on = false;
  std::uint64_t ratio = 0;
  std::uint64_t max_entries = 100000;
  std::uint64_t max_bytes = 8589934592ULL;
  std::uint64_t per_file = 4294967296ULL;
};

// The UI's import and the agent's workspace.import.
inline constexpr Limits IMPORT_LIMITS{false, 0, 100000, 8589934592ULL, 4294967296ULL};

struct Entry {
  std::vector<std::string> parts;
  std::uint64_t index = 0;
  std::uint32_t mode = 0;
  bool is_dir = false;
};

struct Unpacked {
  std::vector<std::string> skipped;
  std::optional<std::string> top_folder;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  // {bytes, files, folder, skipped (first 30), skipped_count, top_folder}, in that order.
  platform::Value summary(std::string_view folder) const;
};

// The parts of an entry's name, or the reason it is refused.
std::expected<std::vector<std::string>, std::string> entry_parts(std::string_view name);
// Left behind on purpose: macOS's resource folders, .DS_Store, anything named .git.
bool left_behind(const std::vector<std::string>& parts);
std::string joined(const std::vector<std::string>& parts, std::size_t from = 0);

// "refused: {name} decompresses to over {ratio} times its size (...)".
std::string bomb(std::string_view name, std::uint64_t ratio);

// The top folder, or a refusal when a name is both a file and a folder.
std::expected<std::optional<std::string>, client_calls::Outcome> layout(const std::vector<Entry>& entries);
// Creates the folders of `path`; inside a staging folder (or any folder held
// open) one by one from its descriptor, never through a link.
void make_folders(const std::filesystem::path& path, std::error_code& ec);

// Creates the fresh staging folder beside `dest`, held open until it is
// placed or removed: the path answered reaches it through its descriptor.
std::expected<std::filesystem::path, client_calls::Outcome> staging_for(const std::filesystem::path& dest);
// Renames the staging folder, or the folder `inner` in it, to `dest` (an
// empty folder there is replaced); the staging folder left empty then goes.
std::expected<void, client_calls::Outcome> place(const std::filesystem::path& staging, const std::filesystem::path& dest,
                                                 std::string_view inner = {});
void remove_staging(const std::filesystem::path& staging);

// The destination rules of an import.
std::expected<void, client_calls::Outcome> check_dest(const std::filesystem::path& dest,
                                                       const std::optional<std::filesystem::path>& home);
std::filesystem::path default_dest(const std::filesystem::path& home, std::string_view name);

// An archive that cannot be read, judged by the error's text.
client_calls::Outcome unreadable(std::string_view error);

// Creates one file of an extraction: nothing may be there already, and a link
// in its place is never followed. -1 with errno set otherwise.
int create_new(const std::filesystem::path& target);

}  // namespace zips
