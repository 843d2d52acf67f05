#include "gate/secret_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "gate/rules.hpp"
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

}  // namespace

namespace {

// One folder's entries in the order the system lists them, with the type the
// listing gives (an `lstat` only where it gives none): the walk reads tens of
// thousands of entries before every sandboxed run.
class Listing {
 public:
  Listing(const fs::path& dir, bool follow) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return;
    d_ = ::fdopendir(fd);
    if (!d_) ::close(fd);
  }
  ~Listing() {
    if (d_) ::closedir(d_);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  bool opened() const { return d_ != nullptr; }

  struct Entry {
    std::string_view name;
    unsigned char type;  // DT_DIR, DT_LNK, ... (DT_UNKNOWN when it cannot be learned)
  };
  // The next entry but "." and "..", or none at the end or on an error.
  std::optional<Entry> next() {
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d_);
      if (!e) return std::nullopt;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(d_), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Entry{name, DT_UNKNOWN};
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      }
      return Entry{name, type};
    }
  }

 private:
  DIR* d_ = nullptr;
};

}  // namespace

std::vector<fs::path> secret_files(const fs::path& folder) {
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
    // Folders below the top are entered only as the folders they were listed as.
    Listing listing(dir, depth == 0);
    if (!listing.opened()) continue;
    while (auto entry = listing.next()) {
      if (++counted > max_entries || found.size() >= max_found) {
        std::sort(found.begin(), found.end());
        return found;
      }
      if (entry->type == DT_UNKNOWN) continue;  // vanished or unreadable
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
