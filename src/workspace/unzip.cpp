/*
 * Unpacks a zip into a new folder in two passes over the same descriptor. unpack_from first goes
 * through the headers, refuses the whole zip on the first bad entry, and builds two parallel lists
 * of what to keep; only then does extract read the zip again and write those entries into a
 * staging folder. A staging folder that was filled without error is placed at the destination, and
 * one left by a failed extraction or placing is removed. The second pass does not trust the first:
 * it measures the real data against the limits and the header as it is written. unpack_into adds
 * the destination check and the import limits for project folders.
 */
#include "workspace/unzip.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/home.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "workspace/walk.hpp"
#include "workspace/zip_read.hpp"

namespace zips {

namespace {

namespace fs = std::filesystem;
namespace text = platform::text;
using client_calls::Outcome;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Sums stop at the top of the range instead of wrapping, so a huge total still compares as over a
// limit. U64_MAX - b cannot go below zero.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }
// The b != 0 test comes first because it guards the division; a zero factor falls through to the
// plain product, 0.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > U64_MAX / b ? U64_MAX : a * b; }

// The second pass: the reader goes through the zip again and the kept
// entries' data land in the staging folder.
std::expected<std::pair<std::uint64_t, std::uint64_t>, Outcome> extract(int fd, const std::vector<Entry>& kept,
                                                                        const std::vector<ZipEntry>& headers,
                                                                        std::size_t strip, const fs::path& staging,
                                                                        const Limits& limits) {
  auto zip = ZipReader::open(fd);
  if (!zip) return std::unexpected(client_calls::failed(fmt::format("not a .zip that can be read: {}", zip.error())));
  std::uint64_t files = 0, written = 0;
  std::set<fs::path> made;  // folders already created, so each is made once
  std::size_t i = 0;
  // Both kept and the reader run in the zip's own order, so one forward pass finds every kept
  // entry. Entries the header pass dropped are stepped over without asking for their data.
  while (i < kept.size()) {
    auto next = (*zip)->next();
    if (!next) return std::unexpected(client_calls::failed(fmt::format("not a .zip that can be read: {}", next.error())));
    // The reader ran out while kept entries were still due, though the header pass saw them all.
    if (!*next) return std::unexpected(client_calls::failed("not a .zip that can be read: it changed while being read"));
    if ((*next)->index != kept[i].index) continue;
    const auto& entry = kept[i];
    const auto& header = headers[i];
    ++i;
    const auto& parts = entry.parts;
    // The entry for the stripped top folder itself has nothing left to create. With strip 1,
    // "proj" ends here, while "proj/src/a.c" lands at src/a.c in the staging folder.
    if (parts.size() <= strip) continue;
    std::string name = text::lossy(joined(parts, strip));
    fs::path target = staging;
    for (std::size_t k = strip; k < parts.size(); ++k) target /= parts[k];
    std::error_code ec;
    if (entry.is_dir) {
      zips::make_folders(target, ec);
      if (ec) return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, ec.message())));
      continue;
    }
    // A zip need not hold entries for its folders, so a file's parent is made on demand.
    if (made.insert(target.parent_path()).second) zips::make_folders(target.parent_path(), ec);
    if (ec) return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, ec.message())));
    Fd out(create_new(target));
    if (!out)
      return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, platform::files::errno_text(errno))));
    // The entry may not give more than its header says, nor pass the limits.
    std::uint64_t allowed =
        std::min({limits.max_bytes - std::min(limits.max_bytes, written), limits.per_file, header.size});
    // A room of 2000 bytes and a ratio of 100 give a cap of 200000, yet the check below acts only
    // once more than 1 MiB came out, so small, very regular files pass. U64_MAX means no cap.
    std::uint64_t ratio_cap = limits.ratio_on ? sat_mul(header.room, limits.ratio) : U64_MAX;
    std::uint64_t produced = 0, copied = 0;
    // The loop goes on while copied equals allowed, so the reader is asked once more after the
    // last expected byte and surplus data shows itself.
    while (copied <= allowed) {
      auto chunk = (*zip)->data();
      if (!chunk) return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, chunk.error())));
      // Data that runs into the next entry's header shares its bytes with it:
      // a bomb of overlapping entries.
      if ((*zip)->consumed() > header.room)
        return std::unexpected(client_calls::refused(
            fmt::format("refused: {} overlaps another entry (not a zip to extract here)", name)));
      // The end is tested after the overlap check, so the read that finds the end is held to the
      // entry's room as well.
      if (chunk->empty()) break;
      produced += chunk->size();
      if (produced > ratio_cap && produced > MiB)
        return std::unexpected(client_calls::refused(bomb(name, limits.ratio_on ? limits.ratio : 0)));
      // At most one byte beyond the allowance is written, enough to prove an overrun. With 10
      // allowed and a 64-byte chunk, 11 bytes are taken, copied becomes 11, and the entry is
      // refused after the loop.
      auto take = chunk->substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(allowed + 1 - copied, chunk->size())));
      if (auto w = platform::files::write_all(out.get(), take); !w)
        return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, w.error())));
      copied += take.size();
    }
    if (copied > allowed)
      return std::unexpected(client_calls::refused(fmt::format(
          "refused: {} extracts to more than the zip says, or over the limit ({} MB a file, {} MB in all)", name,
          limits.per_file / MiB, limits.max_bytes / MiB)));
    // An overrun has already returned, so a difference here means the data ended short of the
    // header's size.
    if (copied != header.size)
      return std::unexpected(
          client_calls::failed(fmt::format("{}: its data does not match the zip's header (size or CRC)", name)));
    // Only the question whether anyone may execute the file survives from the zip's mode: 04755
    // becomes 0755 and 0600 becomes 0644, so setuid bits and odd permissions are dropped. fchmod
    // is not subject to the umask.
    fchmod(out.get(), (entry.mode & 0111) ? 0755 : 0644);
    ++files;
    written += copied;
  }
  return std::pair{files, written};
}

}  // namespace

std::expected<Unpacked, Outcome> unpack_from(int fd, const fs::path& dest, const Limits& limits) {
  platform::runtime::may_block("extracting a zip");
  auto dir = headers(fd, limits.max_entries);
  if (!dir) {
    if (!dir.error().entry)
      return std::unexpected(client_calls::failed(fmt::format("not a .zip that can be read: {}", dir.error().text)));
    return std::unexpected(client_calls::failed(fmt::format("entry {}: {}", *dir.error().entry, dir.error().text)));
  }
  if (dir->count > limits.max_entries)
    return std::unexpected(client_calls::refused(
        fmt::format("the zip has {} entries; at most {} are extracted", dir->count, limits.max_entries)));
  Unpacked result;
  std::vector<Entry> kept;
  std::vector<ZipEntry> data;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (auto& e : dir->entries) {
    auto shown = text::lossy(e.name);
    auto parts = entry_parts(e.name);
    if (!parts) return std::unexpected(client_calls::refused(fmt::format("refused: {}", parts.error())));
    // The file type bits of a Unix mode. Zero is accepted further down, since a zip may carry no
    // Unix mode at all.
    std::uint32_t type = e.mode & 0170000;
    if (type == 0120000 || (e.mode & 0120000) == 0120000)
      return std::unexpected(
          client_calls::refused(fmt::format("refused: {} is a link (links are never extracted)", shown)));
    if (type != 0 && type != 0040000 && type != 0100000)
      return std::unexpected(
          client_calls::refused(fmt::format("refused: {} is a device or another special file", shown)));
    if (e.encrypted) return std::unexpected(client_calls::refused(fmt::format("refused: {} is encrypted", shown)));
    if (parts->empty()) continue;
    // Left-behind entries have passed the link, type and encryption checks, but they count neither
    // toward the total size nor as duplicates.
    if (left_behind(*parts)) {
      result.skipped.push_back(text::lossy(joined(*parts)));
      continue;
    }
    // The trailing slash marks a folder when the mode says nothing about the type.
    bool is_dir = type == 0040000 || e.name.ends_with('/');
    if (!is_dir) {
      auto name = joined(*parts);
      if (e.size > limits.per_file)
        return std::unexpected(client_calls::refused(fmt::format("refused: {} would be {} MB; at most {} MB a file",
                                                                 text::lossy(name), e.size / MiB, limits.per_file / MiB)));
      total = sat_add(total, e.size);
      // Names are compared in ASCII lower case, so README and readme clash here instead of one
      // replacing the other on a disk that ignores case. Folders are not entered, as they may
      // repeat.
      if (!seen.insert(text::ascii_lower(name)).second)
        return std::unexpected(client_calls::refused(fmt::format("refused: two entries for {}", text::lossy(name))));
      // The room its data has in the file stands for its compressed size: never
      // less, so a zip that fails this test is a bomb for certain.
      if (limits.ratio_on && e.size > MiB && e.room <= U64_MAX / std::max<std::uint64_t>(limits.ratio, 1) &&
          e.room * limits.ratio < e.size)
        return std::unexpected(client_calls::refused(bomb(text::lossy(name), limits.ratio)));
    }
    // kept and data must grow together, because extract uses one index for both. The entry is
    // built before e is moved from on the next line.
    kept.push_back(Entry{std::move(*parts), e.index, e.mode, is_dir});
    data.push_back(std::move(e));
  }
  if (total > limits.max_bytes)
    return std::unexpected(client_calls::refused(
        fmt::format("the zip would extract to {} MB; at most {} MB", total / MiB, limits.max_bytes / MiB)));
  // Needs the complete list: a top folder is known only once all kept entries are. When there is
  // one, extract strips that first part from every path.
  auto top = layout(kept);
  if (!top) return std::unexpected(top.error());
  result.top_folder = *top;
  if (result.top_folder) result.top_folder = text::lossy(*result.top_folder);
  auto staging = staging_for(dest);
  if (!staging) return std::unexpected(staging.error());
  // From here on the staging folder exists, so each failure has to remove it before returning.
  auto counts = extract(fd, kept, data, result.top_folder ? 1 : 0, *staging, limits);
  if (!counts) {
    remove_staging(*staging);
    return std::unexpected(counts.error());
  }
  if (auto placed = place(*staging, dest); !placed) {
    remove_staging(*staging);
    return std::unexpected(placed.error());
  }
  result.files = counts->first;
  result.bytes = counts->second;
  return result;
}

// unpack_from relies on a checked destination, so check_dest runs first. Without a known home
// folder the check gets an empty optional.
std::expected<platform::Value, Outcome> unpack_into(int fd, const fs::path& dest) {
  std::optional<fs::path> home;
  if (auto h = home::home_from(false, home::user_home)) home = fs::path(*h);
  if (auto ok = check_dest(dest, home); !ok) return std::unexpected(ok.error());
  auto done = unpack_from(fd, dest, IMPORT_LIMITS);
  if (!done) return std::unexpected(done.error());
  auto v = done->summary(text::lossy(dest.filename().string()));
  v["workspace"] = "opened as the chat's folder: the turns from the user's next message work in it";
  return v;
}

}  // namespace zips
