#include "toolkit/tree.hpp"

#include <algorithm>

#include "toolkit/outcome.hpp"
#include "toolkit/paths.hpp"
#include "platform/text.hpp"

namespace client_calls {

namespace {

constexpr std::size_t MAX_ENTRIES = 1000;
constexpr std::size_t BUDGET = 14800;

}  // namespace

std::expected<platform::Value, std::string> tree(const std::filesystem::path& folder, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto root = root_of(folder);
  if (!root) return std::unexpected(outcome_err(std::move(root.error())));
  auto resolved = resolve(*root, path);
  if (!resolved) return std::unexpected(outcome_err(std::move(resolved.error())));
  const std::string shown = path.empty() ? "." : path;
  const fs::path& target = resolved->real;
  if (!fs::is_directory(target, ec)) return std::unexpected("not a folder: " + shown);

  std::vector<fs::directory_entry> children;
  for (auto it = fs::directory_iterator(target, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto name = platform::text::lossy(it->path().filename().native());
    if (platform::text::ascii_lower(name) == ".git") continue;
    children.push_back(*it);
  }
  std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });

  Fitting fit{.budget = BUDGET};
  const std::string& prefix = resolved->shown;
  for (const auto& e : children) {
    if (fit.items.size() >= MAX_ENTRIES) {
      fit.truncated = true;
      break;
    }
    auto name = platform::text::lossy(e.path().filename().native());
    // The shown path is the parts joined, never "." nor ending in "/".
    std::string entry_path = prefix.empty() ? name : prefix + "/" + name;
    platform::Sorted item = platform::Sorted::object();
    item["path"] = entry_path;
    std::error_code sec;
    if (e.is_symlink(sec)) {
      item["type"] = "symlink";
    } else if (e.is_directory(sec)) {
      item["type"] = "dir";
    } else {
      item["type"] = "file";
      auto size = e.file_size(sec);
      if (!sec) item["size"] = size;
    }
    if (!fit.push(platform::sorted(item))) break;
  }
  platform::Sorted out = platform::Sorted::object();
  out["path"] = shown;
  out["entries"] = fit.items;
  out["truncated"] = fit.truncated;
  return platform::sorted(out);
}

}  // namespace client_calls
