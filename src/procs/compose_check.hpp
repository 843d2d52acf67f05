#pragma once
// The compose-file checker: reasons why a resolved compose configuration may
// not start. Every file a container sees stays inside the folder, and nothing
// gives a container powers over this computer.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json.hpp"

namespace docker {

// Every reason, in a fixed order (members visited in byte order); empty when
// the project may start. A configuration that is not an object gives none.
std::vector<std::string> check(const std::filesystem::path& root, const platform::Sorted& config);

// Whether the (absolute) path lies inside the canonical root, links of its
// deepest existing ancestor resolved.
bool inside(const std::filesystem::path& root, const std::string& path);

}  // namespace docker
