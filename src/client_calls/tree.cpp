#include "client_calls/tree.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace client_calls {

namespace {

constexpr std::size_t MAX_ENTRIES = 1000;
constexpr std::size_t BUDGET = 14800;
constexpr std::size_t MAX_PATH_CHARS = 500;

bool inside(const std::filesystem::path& p, const std::filesystem::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

}  // namespace

std::expected<platform::Value, std::string> tree(const std::filesystem::path& folder, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto root = fs::canonical(folder, ec);
  if (ec) return std::unexpected("the folder is not available: " + ec.message());
  if (!fs::is_directory(root, ec)) return std::unexpected(std::string("the folder is not available: not a folder"));

  const std::string shown = path.empty() ? "." : path;
  if (path.find('\\') != std::string::npos)
    return std::unexpected(path + ": a path relative to the folder, with forward slashes");
  if (platform::text::chars(path) > MAX_PATH_CHARS)
    return std::unexpected("a path of at most " + std::to_string(MAX_PATH_CHARS) + " characters");
  if (path.starts_with('/')) return std::unexpected(path + ": outside the folder (paths are relative to it)");
  fs::path rel(path);
  for (const auto& part : rel) {
    if (part == "..") return std::unexpected(path + ": outside the folder ('..' is not allowed)");
    if (platform::text::ascii_lower(part.native()) == ".git") return std::unexpected(path + ": git's own files are not readable");
  }
  auto target = path.empty() ? root : fs::canonical(root / rel, ec);
  if (ec) return std::unexpected("no such file or folder: " + shown);
  if (!inside(target, root)) return std::unexpected(path + ": outside the folder (a link leads out of it)");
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

  platform::Value entries = platform::Value::array();
  bool truncated = false;
  std::size_t budget = BUDGET;
  const std::string prefix = path.empty() ? "" : platform::text::lossy(rel.lexically_normal().generic_string());
  for (const auto& e : children) {
    if (entries.size() >= MAX_ENTRIES) {
      truncated = true;
      break;
    }
    auto name = platform::text::lossy(e.path().filename().native());
    std::string entry_path = prefix.empty() || prefix == "." ? name : (prefix.ends_with('/') ? prefix : prefix + "/") + name;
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
    auto value = platform::sorted(item);
    std::size_t cost = platform::text::chars(value.dump()) + 2;
    if (cost > budget) {
      truncated = true;
      break;
    }
    budget -= cost;
    entries.push_back(std::move(value));
  }
  platform::Sorted out = platform::Sorted::object();
  out["path"] = shown;
  out["entries"] = entries;
  out["truncated"] = truncated;
  return platform::sorted(out);
}

}  // namespace client_calls
