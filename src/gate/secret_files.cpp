#include "gate/secret_files.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "gate/rules.hpp"
#include "platform/listing.hpp"
#include "platform/text.hpp"
#include "toolkit/outcome.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;

namespace commands {

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

using platform::listing::Listing;
using platform::listing::Watch;

std::vector<fs::path> walk(const fs::path& folder, Watch& watch) {
  static constexpr std::string_view skipped[] = {".git",      "venv",        ".pnpm-store", "Pods",        ".tox",
                                                 ".venv",     ".next",       ".nuxt",       "target",      ".gradle",
                                                 "__pycache__", ".mypy_cache", "node_modules", "site-packages"};
  constexpr std::size_t max_entries = 20000, max_found = 400, max_depth = 12;
  std::vector<fs::path> found;
  std::vector<std::pair<fs::path, std::size_t>> stack{{folder, 0}};
  std::size_t counted = 0;
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    watch.add(dir, depth == 0);
    // Folders below the top are entered only as the folders they were listed as.
    Listing listing(dir, depth == 0);
    if (!listing.opened()) {
      watch.give_up();
      continue;
    }
    watch.listed(listing.fd());
    while (auto entry = listing.next()) {
      if (++counted > max_entries || found.size() >= max_found) {
        std::sort(found.begin(), found.end());
        return found;
      }
      if (entry->type == DT_UNKNOWN) {  // vanished or unreadable
        watch.give_up();
        continue;
      }
      std::string decoded;
      std::string_view name = entry->name;
      if (!platform::text::is_utf8(name)) name = decoded = platform::text::lossy(name);
      if (entry->type == DT_DIR) {
        bool skip = std::find(std::begin(skipped), std::end(skipped), name) != std::end(skipped);
        if (depth + 1 < max_depth && !skip) stack.emplace_back(dir / entry->name, depth + 1);
        continue;
      }
      if (!client_calls::secret(name)) continue;
      fs::path path = dir / entry->name;
      if (entry->type == DT_LNK) {
        watch.give_up();  // its target may change unseen
        std::error_code cec;
        auto target = fs::canonical(path, cec);
        found.push_back(cec ? path : target);
      } else {
        found.push_back(std::move(path));
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The last walks of a few folders, each kept while its watch sees no change:
// a sandboxed command walks its folder before every run.
struct Walked {
  fs::path folder;
  std::unique_ptr<Watch> watch;
  std::vector<fs::path> found;
};
constexpr std::size_t KEPT_WALKS = 4;
std::mutex WALKS_LOCK;
std::vector<Walked> WALKS;  // the most recent last

}  // namespace

std::vector<fs::path> secret_files(const fs::path& folder) {
  std::lock_guard g(WALKS_LOCK);
  auto it = std::find_if(WALKS.begin(), WALKS.end(), [&](const Walked& w) { return w.folder == folder; });
  if (it != WALKS.end()) {
    Walked kept = std::move(*it);
    WALKS.erase(it);
    if (kept.watch->unchanged()) {
      auto found = kept.found;
      WALKS.push_back(std::move(kept));
      return found;
    }
  }
  auto watch = std::make_unique<Watch>();
  auto found = walk(folder, *watch);
  if (watch->usable()) {
    if (WALKS.size() == KEPT_WALKS) WALKS.erase(WALKS.begin());
    WALKS.push_back({folder, std::move(watch), found});
  }
  return found;
}

bool is_opened(std::string_view rel, const std::vector<std::string>& open) {
  return !rel.empty() && std::any_of(open.begin(), open.end(), [&](const std::string& pattern) {
    return permissions::path_matches(pattern, rel);
  });
}

std::vector<fs::path> kept_out(const fs::path& folder, const std::optional<fs::path>& home,
                               const std::vector<std::string>& open) {
  std::vector<fs::path> out;
  for (auto& p : secret_files(folder))
    if (!is_opened(client_calls::relative(folder, p), open)) out.push_back(std::move(p));
  if (home)
    for (auto entry : HOME_SIGN_INS)
      if (present(*home / entry)) out.push_back(*home / entry);
  return out;
}

namespace {

// The non-empty runs of `s` between any of the characters `seps`.
std::vector<std::string_view> runs_between(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find_first_of(seps, start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

bool names_secret(std::string_view line) {
  for (auto piece : platform::text::split_white(line))
    for (auto word : runs_between(piece, ";&|<>()'\"=`,:")) {
      auto parts = runs_between(word, "/");
      if (!parts.empty() &&
          (client_calls::secret(parts.back()) || platform::text::ascii_lower(parts.back()) == ".git-credentials"))
        return true;
      for (auto p : parts)
        if (p == ".ssh" || p == ".aws" || p == ".kube" || p == ".gnupg" || p == ".docker") return true;
      if (word.find(".config/gh") != std::string_view::npos || word.find(".config/pellora") != std::string_view::npos)
        return true;
    }
  return false;
}

}  // namespace commands
