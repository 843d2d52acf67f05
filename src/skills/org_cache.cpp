/*
 * Keeps organization skill packages unpacked on disk, one folder per version and digest, with the
 * full digest in a file beside the folder. materialize checks a package's bytes, unpacks them,
 * writes the digest file and prunes older folders. cached finds such a folder again without the
 * bytes, and org_skill_at turns a folder into a Skill. The digest file ties these together: a
 * folder without a matching one counts as absent.
 */
#include "skills/org_cache.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "local_config/local_files.hpp"
#include "local_config/settings.hpp"
#include "local_config/skill_discovery.hpp"
#include "local_config/skill_md.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "workspace/tars.hpp"

namespace fs = std::filesystem;
using client_calls::failed;
using client_calls::Outcome;
using client_calls::refused;

namespace skill_calls {

namespace {

// Hex digits may come in either case, so "AB12" equals "ab12".
bool same_digest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::text::ascii_lower(a) == platform::text::ascii_lower(b);
}

// An unreadable file gives an empty string, which matches no digest. The trim takes off the
// newline that materialize writes.
std::string digest_in(const fs::path& folder) {
  auto text = platform::files::read_small(sha_file(folder), 4096);
  return text ? std::string(platform::text::trim(*text)) : std::string();
}

// symlink_status doesn't follow links, so a link standing in the folder's place is not complete,
// and materialize replaces it.
bool complete(const fs::path& folder, std::string_view digest) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(folder, ec)) && digest_in(folder) == digest;
}

// Compares whole path components, so /a/bc is not inside /a/b, as a text prefix would have it.
// Links and ".." are not resolved here: both paths must be real already.
bool inside(const fs::path& real, const fs::path& folder) {
  auto [f, r] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
  return f == folder.end();
}

std::string download_name() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  long long n = ns.count() < 0 ? 0 : ns.count();
  return fmt::format(".download-{}-{}-{}", ::getpid(), ::getpid(), n);
}

}  // namespace

// Makes one path component of any text, with '_' for each character outside the kept set: "a/b"
// becomes "a_b".
std::string safe_part(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    auto c = platform::text::next_scalar(text, pos);
    const char32_t ch = c.value_or(U'_');
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                      ch == '_' || ch == '.' || ch == '+';
    out += keep ? static_cast<char>(ch) : '_';
  }
  // all_of is also true for an empty string, so "", "." and ".." all become "_". Otherwise ".."
  // would climb out of the cache and "" would drop a folder level.
  if (std::ranges::all_of(out, [](char c) { return c == '.'; })) return "_";
  return out;
}

// Version "1.2.0" with a digest starting 0123456789ab gives the folder "1.2.0-0123456789ab".
// cached takes this name apart again, so the dash and the 12 digits must stay the same in both.
fs::path cache_dir(const fs::path& home, std::string_view org, std::string_view handle, std::string_view version,
                   std::string_view digest) {
  return home / "cache" / "org-skills" / safe_part(org) / safe_part(handle) /
         fmt::format("{}-{}", safe_part(version), digest.substr(0, 12));
}

// The suffix is appended, because replacing the extension would cut a name such as
// "1.2.0-0123456789ab" at its last dot.
fs::path sha_file(const fs::path& folder) {
  fs::path out = folder;
  out += ".sha256";
  return out;
}

std::optional<std::pair<fs::path, std::string>> cached(const fs::path& home, std::string_view org,
                                                       std::string_view handle, std::string_view version) {
  platform::runtime::may_block("the skill cache");
  const fs::path skill_folder = home / "cache" / "org-skills" / safe_part(org) / safe_part(handle);
  const std::string start = safe_part(version) + "-";
  std::vector<std::pair<fs::path, std::string>> kept;
  std::error_code ec;
  // An error ends the loop instead of throwing, so a skill that was never cached simply yields
  // nothing.
  for (fs::directory_iterator it(skill_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code te;
    if (!it->is_directory(te) || it->is_symlink(te)) continue;
    const std::string name = platform::text::lossy(it->path().filename().native());
    // Exactly 12 characters must follow the version. Looking for "1.2" thus passes over
    // "1.2-beta-0123456789ab", where 17 follow.
    if (!name.starts_with(start) || platform::text::chars(name.substr(start.size())) != 12) continue;
    auto digest = digest_in(it->path());
    // Passes over folders whose unpacking never finished, as well as those whose digest file
    // belongs to other content.
    if (platform::text::chars(digest) != 64 || !name.ends_with(digest.substr(0, 12))) continue;
    kept.emplace_back(it->path(), std::move(digest));
  }
  if (kept.empty()) return std::nullopt;
  // One version may be there with several digests. Sorting makes the choice independent of the
  // directory's order: the last path wins, not the newest folder.
  std::ranges::sort(kept);
  return kept.back();
}

std::expected<fs::path, Outcome> materialize(const fs::path& home, std::string_view org, std::string_view handle,
                                            std::string_view version, std::string_view served_digest,
                                            std::string_view bytes) {
  platform::runtime::may_block("unpacking a skill package");
  const std::string digest = local_config::sha256_hex(bytes);
  // Checked before anything is written. From here on the digest computed from the bytes is used,
  // not the served text.
  if (!same_digest(platform::text::trim(served_digest), digest))
    return std::unexpected(refused(fmt::format("/{} {}: the package's digest doesn't match the Hub's", handle, version)));
  const fs::path folder = cache_dir(home, org, handle, version, digest);
  const fs::path skill_folder = folder.parent_path();
  std::error_code ec;
  fs::create_directories(skill_folder, ec);
  if (ec) return std::unexpected(failed(fmt::format("{}: {}", skill_folder.string(), ec.message())));
  if (complete(folder, digest)) return folder;
  fs::remove_all(folder, ec);
  // The old digest file has to go before unpacking, or a half-filled folder could already count as
  // complete.
  fs::remove(sha_file(folder), ec);

  const fs::path temp = skill_folder / download_name();
  if (auto w = platform::files::write_new(temp, bytes); !w)
    return std::unexpected(failed(fmt::format("{}: {}", temp.string(), w.error())));
  auto unpacked = archives::unpack_tar(temp, archives::tar_gz, folder, PACKAGE_LIMITS);
  // Removed before the result is looked at, so the download goes away on failure too.
  fs::remove(temp, ec);
  if (!unpacked) {
    // Another call may have finished this very version meanwhile.
    if (complete(folder, digest)) return folder;
    return std::unexpected(unpacked.error());
  }
  // Written last: a folder without it never counts as cached.
  if (auto w = local_files::write_atomic(sha_file(folder), digest + "\n"); !w)
    return std::unexpected(failed(w.error()));
  prune(skill_folder, folder);
  return folder;
}

// Keeps the current folder and the KEEP_OLD most recently modified others; the rest go together
// with their digest files.
void prune(const fs::path& skill_folder, const fs::path& current) {
  struct Old {
    fs::path path;
    fs::file_time_type at;
  };
  std::vector<Old> folders;
  std::error_code ec;
  for (fs::directory_iterator it(skill_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code te;
    if (!it->is_directory(te) || it->is_symlink(te)) continue;
    if (platform::text::lossy(it->path().filename().native()).starts_with('.')) continue;
    auto at = fs::last_write_time(it->path(), te);
    folders.push_back({it->path(), te ? fs::file_time_type{} : at});
  }
  std::ranges::stable_sort(folders, [](const Old& a, const Old& b) { return a.at > b.at; });
  // Taken out before counting, so the current folder uses up none of the kept places and is never
  // deleted, however old its time. If KEEP_OLD were 2 and five others remained, indexes 2 to 4
  // would go.
  std::erase_if(folders, [&](const Old& o) { return o.path == current; });
  for (std::size_t i = KEEP_OLD; i < folders.size(); ++i) {
    fs::remove_all(folders[i].path, ec);
    fs::remove(sha_file(folders[i].path), ec);
  }
}

std::expected<local_config::Skill, Outcome> org_skill_at(const fs::path& folder, std::string_view handle,
                                                        std::string_view version) {
  platform::runtime::may_block("reading a cached skill");
  // Resolved first, so that the inside check below compares two real paths.
  auto canon = platform::files::real_path(folder);
  if (!canon) return std::unexpected(failed(fmt::format("/{} {}: its cache is gone", handle, version)));
  auto md = platform::files::real_path(*canon / "SKILL.md");
  std::error_code ec;
  // SKILL.md may be a link within the package; one that leads out of the folder is refused as if
  // the file were missing.
  if (!md || !inside(*md, *canon) || !fs::is_regular_file(*md, ec))
    return std::unexpected(failed(fmt::format("/{} {}: its package has no SKILL.md", handle, version)));
  auto bytes = local_config::read_capped(*md);
  if (!bytes) return std::unexpected(failed(bytes.error()));
  auto text = skill_md::decode(*bytes);
  if (!text) return std::unexpected(failed(text.error().code));

  local_config::Skill s;
  s.handle = std::string(handle);
  s.source = "org";
  s.origin = "tessel";
  s.path = fmt::format("org:{}", handle);
  // The name is checked against the handle: the folder is named after the
  // version and digest, which a skill's name never equals.
  if (auto fields = skill_md::skill_fields(handle, *text)) s.interpreters = fields->interpreters;
  // The scripts are picked from this capped list, so one that didn't fit in it is missing from
  // both.
  s.files = local_config::inventory_up_to(*canon, 100);
  for (const auto& f : s.files)
    if (f.starts_with("scripts/")) s.scripts.push_back(f);
  s.version = std::string(version);
  // This is the digest of SKILL.md's decoded text, not the package digest in the folder's name.
  s.sha256 = local_config::sha256_hex(*text);
  s.skill_dir = *canon;
  return s;
}

}  // namespace skill_calls
