#pragma once
// Discovery of a folder's skills: the project's `.pellora/skills` and
// `.claude/skills`, the user's `skills` in the per-user home folder, and the
// organization's skills the UI lists. Every fault of one skill folder becomes
// a refusal; nothing fails as a whole. Blocking file work.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "local_config/skills_found.hpp"

namespace local_config {

// 0: project/pellora, 1: other project, 2: user, 3: anything else.
int rank(const Skill& s);

// One skills folder. `root`: the folder it must stay inside (the project).
std::vector<Skill> scope(const std::string& label, const std::filesystem::path& skills_folder,
                         const std::optional<std::filesystem::path>& root, const std::string& source,
                         const std::string& origin, std::vector<SkillRefusal>& refusals, bool off);

// The files below `folder` (relative paths, "/" between parts), sorted, at most
// `cap`; every real folder is entered once, whatever links lead back to it.
std::vector<std::string> inventory_up_to(const std::filesystem::path& folder, std::size_t cap);

// The names of a folder's entries that are valid text, sorted by bytes.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace local_config
