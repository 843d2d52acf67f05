#pragma once
// The DEPLOY.md an export adds when the folder has none: how to run the
// project, the variables it needs, where its agent projects deploy, and what
// the zip leaves out. Made from the file list and a few small files; it never
// runs anything and never fails.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/walk.hpp"

namespace zips {

std::string deploy_md(const std::filesystem::path& folder, std::string_view name,
                      const std::vector<std::string>& files, const LeftOut& left_out);

}  // namespace zips
