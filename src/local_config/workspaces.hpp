#pragma once
// The recent folders the user opened (at most 12, newest first) in
// workspaces.json of the configuration folder, each with a stable id that the
// UI keeps per chat and the folder's older permission values. Functions here
// take no lock: callers hold `workspaces::LOCK` around load-change-save.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/lock.hpp"

namespace workspaces {

inline constexpr std::size_t MAX_RECENT = 12;
inline constexpr const char* GONE = "that folder is no longer open in Pellora";

struct Recent {
  std::string id;     // "ws-" and 16 lower-case hex digits
  std::string label;  // the last path component, at most 200 characters
  std::string path;   // canonical, as text
  std::uint64_t opened_at = 0;
  bool check = true;
  std::string mode = "ask";
  std::vector<std::string> rules;  // "kind: pattern"

  platform::Value to_json() const;  // members in the order above
};

// Serialises every reader and writer of workspaces.json in this process.
extern platform::PoisonMutex LOCK;

// LOCK held, and the configuration folder that keeps the list.
struct Held {
  platform::PoisonMutex::Guard guard;
  std::filesystem::path config_dir;
};

// Takes LOCK, then finds the configuration folder. Errors: the poisoned lock,
// the configuration folder.
std::expected<Held, std::string> hold();

// The mode of records written before modes existed.
std::string before_modes();

std::filesystem::path file_in(const std::filesystem::path& config_dir);

// The list in file order; empty when the file is missing, unreadable or
// invalid in any way (one bad record, a duplicate member, a wrong type).
std::vector<Recent> load(const std::filesystem::path& config_dir);

// Writes the whole list (pretty JSON, no final newline), creating the folder;
// replaced atomically so a crash mid-write keeps the old list.
std::expected<void, std::string> save(const std::filesystem::path& config_dir, const std::vector<Recent>& list);

// Adds or refreshes the folder at the front (ids, mode, rules and check kept
// for a folder already listed). Refuses what is not a folder, the disk's root
// and the user's home folder.
std::expected<Recent, std::string> open(std::vector<Recent>& list, const std::string& path,
                                        const std::optional<std::string>& home, std::uint64_t now);

std::expected<std::string, std::string> allow(std::vector<Recent>& list, std::string_view id, std::string_view rule);
std::expected<void, std::string> disallow(std::vector<Recent>& list, std::string_view id, std::string_view rule);
std::expected<void, std::string> set_mode(std::vector<Recent>& list, std::string_view id, std::string_view mode);
std::expected<void, std::string> set_check(std::vector<Recent>& list, std::string_view id, bool on);

// The stored path of the record with that id, reading the file anew.
std::optional<std::string> path_of(const std::filesystem::path& config_dir, std::string_view id);

}  // namespace workspaces

// The stored path of a chat's folder id, or none when no recent folder has it.
// Takes workspaces::LOCK. Errors: the poisoned lock, the configuration folder.
std::expected<std::optional<std::string>, std::string> workspace_path(std::string_view id);
