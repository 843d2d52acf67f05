#include "toolkit/listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/text.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;

namespace client_calls {

namespace {

constexpr std::size_t LIST_BUDGET = 14800;

std::string name_text(const fs::path& p) { return platform::text::lossy(p.filename().native()); }

struct Walk {
  const fs::path& root;
  std::size_t max_entries;
  Fitting fit{{}, LIST_BUDGET, false};
  bool stopped = false;

  // Lists `dir` (shown as `prefix`) and enters its folders while `depth` lasts.
  void level(const fs::path& dir, const std::string& prefix, long long depth) {
    for (const auto& e : children(dir)) {
      if (stopped) return;
      if (fit.items.size() >= max_entries) {
        fit.truncated = stopped = true;
        return;
      }
      std::string name = name_text(e.path());
      std::string shown = prefix.empty() ? name : prefix + "/" + name;
      std::error_code ec;
      const bool link = e.is_symlink(ec);
      const bool dir_entry = !link && e.is_directory(ec);
      const bool skip = dir_entry && skipped_folder(name);
      platform::Sorted item = platform::Sorted::object();
      item["path"] = shown;
      item["type"] = link ? "symlink" : dir_entry ? "dir" : "file";
      if (!link && !dir_entry) {
        auto size = e.file_size(ec);
        if (!ec) item["size"] = size;
      }
      if (skip && depth > 1) item["skipped"] = true;
      if (!fit.push(platform::sorted(item))) {
        stopped = true;
        return;
      }
      if (dir_entry && !skip && depth > 1) level(e.path(), shown, depth - 1);
    }
  }
};

}  // namespace

bool skipped_folder(std::string_view name) {
  return std::find(SKIPPED_FOLDERS.begin(), SKIPPED_FOLDERS.end(), name) != SKIPPED_FOLDERS.end();
}

std::vector<fs::directory_entry> children(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (platform::text::ascii_lower(name_text(it->path())) == ".git") continue;
    out.push_back(*it);
  }
  std::stable_sort(out.begin(), out.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return out;
}

long long bounded(const platform::Value& args, std::string_view key, long long lo, long long hi, long long fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  if (it == args.end()) return fallback;
  if (it->is_number_unsigned()) {
    auto n = it->get<std::uint64_t>();
    return n > static_cast<std::uint64_t>(hi) ? hi : std::max(lo, static_cast<long long>(n));
  }
  if (it->is_number_integer()) return std::clamp(it->get<long long>(), lo, hi);
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) return fallback;
    return static_cast<long long>(std::clamp(d, static_cast<double>(lo), static_cast<double>(hi)));
  }
  return fallback;
}

Outcome list(const fs::path& root, const platform::Value& args) {
  const long long depth = bounded(args, "depth", 1, 5, 1);
  const long long max_entries = bounded(args, "max_entries", 1, 1000, 200);
  auto where = resolve(root, text(args, "path"));
  if (!where) return where.error();
  std::error_code ec;
  if (!fs::is_directory(where->real, ec))
    return failed(fmt::format("not a folder: {}", where->shown.empty() ? "." : where->shown));

  Walk walk{root, static_cast<std::size_t>(max_entries)};
  walk.level(where->real, where->shown, depth);
  platform::Value out = platform::Value::object();
  out["entries"] = std::move(walk.fit.items);
  out["path"] = where->shown;
  out["truncated"] = walk.fit.truncated;
  return Outcome::of(std::move(out));
}

}  // namespace client_calls
