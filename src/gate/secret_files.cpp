#include "gate/secret_files.hpp"

#include <algorithm>
#include <cstdint>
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

using platform::listing::KeptListings;

constexpr unsigned char SECRET = 1, SKIPPED = 2;

// What the walk makes of an entry's name, worked out once per listing.
unsigned char mark(std::string_view raw, unsigned char type) {
  static constexpr std::string_view skipped[] = {".git",      "venv",        ".pnpm-store", "Pods",        ".tox",
                                                 ".venv",     ".next",       ".nuxt",       "target",      ".gradle",
                                                 "__pycache__", ".mypy_cache", "node_modules", "site-packages"};
  std::string decoded;
  std::string_view name = raw;
  if (!platform::text::is_utf8(name)) name = decoded = platform::text::lossy(name);
  if (type == DT_DIR) return std::find(std::begin(skipped), std::end(skipped), name) != std::end(skipped) ? SKIPPED : 0;
  return client_calls::secret(name) ? SECRET : 0;
}

// What a walk found: the secret files' paths, and links among them (each
// answered as its target, resolved when asked).
struct Found {
  std::vector<fs::path> files, links;
};

std::vector<fs::path> answer(const Found& found) {
  std::vector<fs::path> out = found.files;
  for (const auto& link : found.links) {
    // Resolved at every walk: its target may change where nothing is watched.
    std::error_code ec;
    auto target = fs::canonical(link, ec);
    out.push_back(ec ? link : target);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Found walk(const fs::path& folder, KeptListings& listings) {
  constexpr std::size_t max_entries = 20000, max_found = 400, max_depth = 12;
  Found found;
  std::vector<std::pair<std::string, std::size_t>> stack{{std::string(), 0}};
  std::size_t counted = 0;
  while (!stack.empty()) {
    auto [rel, depth] = std::move(stack.back());
    stack.pop_back();
    const auto* entries = listings.entries(rel);
    if (!entries) continue;  // cannot be listed
    const fs::path dir = rel.empty() ? folder : folder / rel;
    for (const auto& entry : *entries) {
      if (++counted > max_entries || found.files.size() + found.links.size() >= max_found) return found;
      if (entry.type == DT_UNKNOWN) continue;  // vanished or unreadable
      if (entry.type == DT_DIR) {
        if (depth + 1 < max_depth && !(entry.mark & SKIPPED))
          stack.emplace_back(rel.empty() ? entry.name : rel + "/" + entry.name, depth + 1);
        continue;
      }
      if (!(entry.mark & SECRET)) continue;
      (entry.type == DT_LNK ? found.links : found.files).push_back(dir / entry.name);
    }
  }
  return found;
}

// The listings of the last walks of a few folders, kept and brought up to
// date from what changed: a sandboxed command walks its folder before every
// run, and an agent's edits touch a few folders of thousands.
struct Walked {
  fs::path folder;
  std::unique_ptr<KeptListings> listings;
  Found found;                  // what the walk over them found
  std::uint64_t generation = 0;  // of the listings when it did
};
constexpr std::size_t KEPT_WALKS = 4;
std::mutex WALKS_LOCK;
std::vector<Walked> WALKS;  // guarded by WALKS_LOCK; the most recent last
std::size_t READS = 0;      // guarded by WALKS_LOCK: folders read by walks that are over

}  // namespace

std::vector<fs::path> secret_files(const fs::path& folder) {
  std::lock_guard g(WALKS_LOCK);
  Walked w{folder, nullptr, {}, 0};
  auto it = std::find_if(WALKS.begin(), WALKS.end(), [&](const Walked& x) { return x.folder == folder; });
  if (it != WALKS.end()) {
    w = std::move(*it);
    WALKS.erase(it);
    w.listings->update();
  } else {
    w.listings = std::make_unique<KeptListings>(folder, mark);
  }
  // Nothing changed since the last walk over the same listings: it would find
  // what it found then.
  if (!w.generation || w.generation != w.listings->generation()) {
    const std::size_t read_before = w.listings->listed();
    w.found = walk(folder, *w.listings);
    READS += w.listings->listed() - read_before;
    w.generation = w.listings->generation();
  }
  auto out = answer(w.found);
  if (w.listings->usable()) {
    if (WALKS.size() == KEPT_WALKS) WALKS.erase(WALKS.begin());
    WALKS.push_back(std::move(w));
  }
  return out;
}

std::size_t secret_walk_reads() {
  std::lock_guard g(WALKS_LOCK);
  return READS;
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
