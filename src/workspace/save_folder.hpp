#pragma once
// The save folder of chat files (by default ~/Documents/Pellora, one subfolder
// per chat) and its index, workspace.json in the configuration folder: which
// subfolder is whose, and where each chat file was saved.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/lock.hpp"

namespace workspace {

struct Index {
  std::optional<std::string> dir;  // none: the default folder
  bool auto_save = true;
  bool auto_attach = true;
  std::map<std::string, std::string> sessions;  // chat session id -> subfolder name
  std::map<std::string, std::string> files;     // Hub file id -> absolute path

  // Members in the file's order: dir, auto_save, auto_attach, sessions, files.
  platform::Value to_json() const;
};

struct Entry {
  std::string path;  // relative to the save folder, "/"-separated
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // Unix seconds
  platform::Value to_json() const;
};

// Around every read-modify-write of workspace.json.
extern platform::PoisonMutex LOCK;

inline constexpr std::size_t MAX_LISTED = 200;

std::filesystem::path default_dir();
// The folder files are saved in: the chosen one, else the default.
std::filesystem::path folder_of(const Index& index);

// The index; the default when the file is missing or is not an index.
Index load(const std::filesystem::path& config_dir);
std::expected<void, std::string> save(const std::filesystem::path& config_dir, const Index& index);
// The index as its file holds it (pretty, two-space indent); nullopt text
// means the file is not an index.
std::optional<Index> parse(std::string_view text);

// Files worth listing: no hidden names, no links, at most two folders down.
std::vector<Entry> list(const std::filesystem::path& save_dir);
void walk(const std::filesystem::path& save_dir, const std::filesystem::path& folder, int depth,
          std::vector<Entry>& out);

// A name without separators, control characters or leading dots, white space
// collapsed, at most `max_chars` characters; "Untitled" when nothing is left.
std::string clean(std::string_view text, std::size_t max_chars);
// A file name without separators or dots at its ends; "file" when empty.
std::string safe_name(std::string_view name);
// A path in `folder` named `name`, or "stem (2).ext", "stem (3).ext", ...
std::filesystem::path unique(const std::filesystem::path& folder, std::string_view name);
// Where a chat file goes (the chat's subfolder recorded in the index), or none
// when the file is saved already.
std::optional<std::filesystem::path> place(Index& index, const std::string& session_id, std::string_view label,
                                           const std::string& file_id, std::string_view name);
// The canonical path of a regular file inside the save folder, or why not.
std::expected<std::filesystem::path, std::string> inside(const std::filesystem::path& save_dir,
                                                         const std::filesystem::path& path);
// Where a chat file was saved, when that is still a regular file.
std::optional<std::filesystem::path> saved_path(const std::filesystem::path& config_dir, const std::string& file_id);

}  // namespace workspace
