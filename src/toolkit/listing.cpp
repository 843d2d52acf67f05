#include "toolkit/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/text.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;

namespace client_calls {

namespace {

constexpr std::size_t LIST_BUDGET = 14800;

struct Walk {
  std::size_t max_entries;
  Fitting fit{{}, LIST_BUDGET, false};
  bool stopped = false;

  // Lists the folder open as `dir` (shown as `prefix`) and enters its folders,
  // each from its parent's descriptor, while `depth` lasts.
  void level(int dir, const std::string& prefix, long long depth) {
    for (const auto& e : children(dir)) {
      if (stopped) return;
      if (fit.items.size() >= max_entries) {
        fit.truncated = stopped = true;
        return;
      }
      std::string name = platform::text::lossy(e.name);
      std::string shown = prefix.empty() ? name : prefix + "/" + name;
      const bool link = e.type == DT_LNK;
      const bool dir_entry = e.type == DT_DIR;
      const bool skip = dir_entry && skipped_folder(name);
      platform::Sorted item = platform::Sorted::object();
      item["path"] = shown;
      item["type"] = link ? "symlink" : dir_entry ? "dir" : "file";
      if (!link && !dir_entry) {
        struct stat st {};
        if (::fstatat(dir, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
          item["size"] = static_cast<std::uintmax_t>(st.st_size);
      }
      if (skip && depth > 1) item["skipped"] = true;
      if (!fit.push(platform::sorted(item))) {
        stopped = true;
        return;
      }
      if (dir_entry && !skip && depth > 1)
        if (auto sub = platform::beneath::open_dir(dir, e.name)) level(sub->get(), shown, depth - 1);
    }
  }
};

}  // namespace

bool skipped_folder(std::string_view name) {
  return std::find(SKIPPED_FOLDERS.begin(), SKIPPED_FOLDERS.end(), name) != SKIPPED_FOLDERS.end();
}

std::vector<platform::beneath::Entry> children(int dir) {
  auto listed = platform::beneath::entries(dir);
  if (!listed) return {};
  std::erase_if(*listed, [](const platform::beneath::Entry& e) { return platform::text::ascii_lower(e.name) == ".git"; });
  return std::move(*listed);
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
  auto dir = open_resolved(root, *where, O_PATH | O_DIRECTORY);
  if (!dir && dir.error().kind() == Outcome::Kind::refused) return std::move(dir.error());
  if (!dir) return failed(fmt::format("not a folder: {}", where->shown.empty() ? "." : where->shown));

  Walk walk{static_cast<std::size_t>(max_entries)};
  // A folder that can't be read lists nothing.
  if (auto readable = platform::beneath::reopen(dir->get(), O_RDONLY | O_DIRECTORY))
    walk.level(readable->get(), where->shown, depth);
  platform::Value out = platform::Value::object();
  out["entries"] = std::move(walk.fit.items);
  out["path"] = where->shown;
  out["truncated"] = walk.fit.truncated;
  return Outcome::of(std::move(out));
}

}  // namespace client_calls
