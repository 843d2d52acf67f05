#pragma once
// Instruction files for coding agents (AGENTS.md, else CLAUDE.md) of a folder
// and of the subfolders on the way to a tool call's target. Read leniently:
// capped, invalid UTF-8 replaced, only CR LF made LF. Reads files only: call
// from the blocking pool.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "local_config/skill_md.hpp"

namespace instructions {

inline constexpr std::size_t ROOT_CAP = 12000;
inline constexpr std::size_t NESTED_CAP = 4000;
// Bytes of one file that are decoded; one more is read to tell a longer file.
inline constexpr std::size_t MAX_BYTES = skill_md::MAX_BYTES;

struct Record {
  std::string path;  // relative to the folder, "/" between parts
  std::string text;
  bool cut = false;
  // {"cut", "path", "text"}: a generic value, members in key order.
  platform::Value to_json() const;
};

// The instruction file of `sub` (relative, "" for the root itself) inside
// `root`, its text cut to `cap` characters; none when neither name gives a
// regular file inside the root.
std::optional<Record> read(const std::filesystem::path& root, std::string_view sub, std::size_t cap);

// The folder's own file, unless its text is blank.
std::optional<Record> root(const std::filesystem::path& folder);

// The files of the folders between the root and the target of a tool call of
// `kind` with `args`, top-down (a JSON array of records).
platform::Value nested(const std::filesystem::path& root, std::string_view kind, const platform::Value& args);


}  // namespace instructions
