/*
 * Works out which secret files a sandboxed command is missing, words the messages about them, and
 * holds the list for a later call. open gathers the patterns already allowed, closed subtracts
 * them from the folder's secret files, and implicated narrows the rest to those a text mentions.
 * remember and recall share one process-wide map, guarded by a lock and keyed by the caller's
 * number, whose entries expire after KEPT.
 */
#include "gate/secret_access.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "toolkit/paths.hpp"
#include "platform/lock.hpp"
#include "platform/text.hpp"
#include "gate/secret_files.hpp"

namespace secret_access {

std::vector<std::string> open(const std::vector<permissions::Rule>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules)
    if (r.kind == "secrets")
      for (auto w : platform::text::split_white(r.pattern)) out.emplace_back(w);
  return out;
}

std::vector<std::string> closed(const std::filesystem::path& root, const std::vector<std::string>& open) {
  std::vector<std::string> out;
  for (const auto& p : commands::secret_files(root)) {
    std::string rel = client_calls::relative(root, p);
    // The empty test is needed because is_opened answers false for an empty path, which would
    // otherwise be listed as a closed file.
    if (!rel.empty() && !commands::is_opened(rel, open)) out.push_back(std::move(rel));
  }
  return out;
}

// Looks for the last path component only, so a text naming `.env` brings in both `a/.env` and
// `b/.env`.
std::vector<std::string> implicated(const std::vector<std::string>& files, std::string_view text, bool refused) {
  std::vector<std::string> out;
  re2::StringPiece haystack(text.data(), text.size());
  for (const auto& f : files) {
    auto slash = f.rfind('/');
    std::string name = slash == std::string::npos ? f : f.substr(slash + 1);
    // The characters around the name may not be word characters, dots or hyphens, so `.env` is not
    // found in `.env.local` but is found in `app/.env:`. QuoteMeta makes the name's own dots
    // literal.
    RE2 named(fmt::format(R"((^|[^\w.-]){}($|[^\w.-]))", RE2::QuoteMeta(name)));
    if (named.ok() && RE2::PartialMatch(haystack, named)) out.push_back(f);
  }
  // With no name to go by, a refusal could concern any of the files, so all are returned; without
  // a refusal the result stays empty.
  if (out.empty() && refused) return files;
  return out;
}

bool upfront(std::string_view line) {
  // Anchors the program to the start of a command, with an optional directory: `cd app && pnpm
  // dev` matches, `echo pnpm dev` does not.
  static const std::string prefix = R"((^|[;&|(]\s*)(\S*/)?)";
  static const RE2 servers[] = {
      RE2(prefix +
          R"((pnpm|npm|yarn|bun)(\s+(--filter|-F|--prefix|-C|--cwd|--workspace|-w)[\s=]\S+)*\s+(run\s+)?(dev|start|preview|serve)(:[\w:-]+)?(\s|$|[;&|)]))"),
      RE2(prefix + R"(((npx|bunx)\s+|pnpm\s+exec\s+)?(vite|next|nuxt|nuxi|astro|remix)(\s+(dev|start|preview))?(\s|$|[;&|)]))"),
      RE2(prefix + R"((uvicorn|gunicorn|flask\s+run|python3?\s+manage\.py\s+runserver|rails\s+s(erver)?)(\s|$|[;&|)]))"),
  };
  re2::StringPiece s(line.data(), line.size());
  for (const auto& re : servers)
    if (RE2::PartialMatch(s, re)) return true;
  return false;
}

// Joins names for a sentence: three files read "a, b and c". An empty list gets a general phrase
// so the messages built on it still read whole.
std::string listed(const std::vector<std::string>& files) {
  if (files.empty()) return "the folder's secret files";
  if (files.size() == 1) return files[0];
  std::string head;
  for (std::size_t i = 0; i + 1 < files.size(); ++i) {
    if (i) head += ", ";
    head += files[i];
  }
  return fmt::format("{} and {}", head, files.back());
}

std::string opened(const std::vector<std::string>& files, bool failed) {
  if (failed)
    return fmt::format(
        "the first run failed because the sandbox kept {} out; the user allowed it, and this is the run again with "
        "access",
        listed(files));
  return fmt::format("the user allowed this command to read {}", listed(files));
}

std::string declined(std::string_view subject, const std::vector<std::string>& files, bool failed) {
  std::string first =
      failed ? fmt::format(
                   "the command failed because the folder's sandbox kept {} out of it (a secret file is read only on "
                   "the user's yes)",
                   listed(files))
             : fmt::format("the command needs {}, which the folder's sandbox keeps out unless the user says yes",
                           listed(files));
  return fmt::format(
      "{}; the user was asked to let `{}` read it and said no. Don't retry it as it is: tell the user it needs {} to "
      "run, or run what doesn't need it",
      first, subject, listed(files));
}

namespace {

struct Pending {
  std::vector<std::string> files;
  Clock::time_point stored;
};

// Held for the whole of remember_at and recall_at, since both keep a reference into the map while
// they work.
platform::PoisonMutex pending_lock;
std::map<std::uint64_t, Pending>& pending() {
  static std::map<std::uint64_t, Pending> m;
  return m;
}

}  // namespace

void remember_at(std::uint64_t key, std::vector<std::string> files, Clock::time_point now) {
  auto g = pending_lock.lock_anyway();
  auto& m = pending();
  // Expired entries are dropped at every store, so keys never recalled do not pile up. An entry
  // aged exactly 1800 seconds is already expired.
  std::erase_if(m, [&](const auto& kv) { return now - kv.second.stored >= KEPT; });
  // A second store under the same key replaces the files and restarts the time.
  m[key] = Pending{std::move(files), now};
}

std::optional<std::vector<std::string>> recall_at(std::uint64_t key, bool take, Clock::time_point now) {
  auto g = pending_lock.lock_anyway();
  auto& m = pending();
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  // Moved out only when the entry is about to be erased; otherwise copied, so a later recall still
  // finds the files.
  Pending p = take ? std::move(it->second) : it->second;
  if (take) m.erase(it);
  // Checked after the erase, so taking an expired entry removes it and still returns nothing.
  // Reading does not renew the time.
  if (now - p.stored >= KEPT) return std::nullopt;
  return p.files;
}

void remember(std::uint64_t key, std::vector<std::string> files) { remember_at(key, std::move(files), Clock::now()); }
std::optional<std::vector<std::string>> recall(std::uint64_t key, bool take) {
  return recall_at(key, take, Clock::now());
}

}  // namespace secret_access
