#include "workspace/unzip.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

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

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > U64_MAX / b ? U64_MAX : a * b; }

// What the second pass needs of a kept entry; its name is in its Entry.
struct Data {
  std::uint64_t compressed, size, offset, data;
  std::uint32_t crc;
  std::uint16_t method;

  ZipEntry entry() const {
    ZipEntry z;
    z.compressed = compressed;
    z.size = size;
    z.offset = offset;
    z.data = data;
    z.crc = crc;
    z.method = method;
    return z;
  }
};

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t w = write(fd, s.data(), s.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    s.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

std::expected<std::pair<std::uint64_t, std::uint64_t>, Outcome> extract(const ZipReader& zip,
                                                                        const std::vector<Entry>& kept,
                                                                        const std::vector<Data>& data,
                                                                        std::size_t strip, const fs::path& staging,
                                                                        const Limits& limits) {
  std::uint64_t files = 0, written = 0;
  std::set<fs::path> made;  // folders already created, so each is made once
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& parts = kept[i].parts;
    const auto zip_entry = data[i].entry();
    if (parts.size() <= strip) continue;
    std::string name = joined(parts, strip);
    fs::path target = staging;
    for (std::size_t i = strip; i < parts.size(); ++i) target /= parts[i];
    std::error_code ec;
    if (kept[i].is_dir) {
      zips::make_folders(target, ec);
      if (ec) return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, ec.message())));
      continue;
    }
    if (made.insert(target.parent_path()).second) zips::make_folders(target.parent_path(), ec);
    if (ec) return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, ec.message())));
    Fd out(create_new(target));
    if (!out)
      return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, platform::files::errno_text(errno))));
    // The entry may not give more than its header says, nor pass the limits.
    std::uint64_t allowed = std::min({limits.max_bytes - std::min(limits.max_bytes, written), limits.per_file,
                                      zip_entry.size});
    std::uint64_t ratio_cap = limits.ratio_on ? sat_mul(zip_entry.compressed, limits.ratio) : U64_MAX;
    std::uint64_t produced = 0, copied = 0;
    std::string write_error;
    auto crc = zip.read_data(zip_entry, [&](std::string_view chunk) -> std::expected<bool, std::string> {
      produced += chunk.size();
      if (produced > ratio_cap && produced > MiB) return std::unexpected(std::string(OVER_RATIO));
      std::uint64_t room = allowed + 1 - copied;
      auto take = chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size())));
      if (!write_all(out.get(), take)) return std::unexpected(platform::files::errno_text(errno));
      copied += take.size();
      return copied <= allowed;
    });
    if (!crc) {
      if (crc.error().find(OVER_RATIO) != std::string::npos)
        return std::unexpected(client_calls::refused(bomb(name, limits.ratio_on ? limits.ratio : 0)));
      return std::unexpected(client_calls::failed(fmt::format("{}: {}", name, crc.error())));
    }
    if (copied > allowed)
      return std::unexpected(client_calls::refused(fmt::format(
          "refused: {} extracts to more than the zip says, or over the limit ({} MB a file, {} MB in all)", name,
          limits.per_file / MiB, limits.max_bytes / MiB)));
    if (copied != zip_entry.size || *crc != zip_entry.crc)
      return std::unexpected(
          client_calls::failed(fmt::format("{}: its data does not match the zip's header (size or CRC)", name)));
    fchmod(out.get(), (kept[i].mode & 0111) ? 0755 : 0644);
    ++files;
    written += copied;
  }
  return std::pair{files, written};
}

}  // namespace

std::expected<Unpacked, Outcome> unpack_from(int fd, const fs::path& dest, const Limits& limits) {
  platform::runtime::may_block("extracting a zip");
  auto opened = ZipReader::open(fd);
  if (!opened) return std::unexpected(client_calls::failed(fmt::format("not a .zip that can be read: {}", opened.error())));
  auto& zip = *opened;
  if (zip.count() > limits.max_entries)
    return std::unexpected(client_calls::refused(
        fmt::format("the zip has {} entries; at most {} are extracted", zip.count(), limits.max_entries)));
  Unpacked result;
  std::vector<Entry> kept;
  std::vector<Data> data;
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < zip.count(); ++i) {
    auto e = zip.next();
    if (!e) return std::unexpected(client_calls::failed(fmt::format("entry {}: {}", i, e.error())));
    auto parts = entry_parts(e->name);
    if (!parts) return std::unexpected(client_calls::refused(fmt::format("refused: {}", parts.error())));
    std::uint32_t type = e->mode & 0170000;
    if (type == 0120000 || (e->mode & 0120000) == 0120000)
      return std::unexpected(
          client_calls::refused(fmt::format("refused: {} is a link (links are never extracted)", e->name)));
    if (type != 0 && type != 0040000 && type != 0100000)
      return std::unexpected(
          client_calls::refused(fmt::format("refused: {} is a device or another special file", e->name)));
    if (e->encrypted) return std::unexpected(client_calls::refused(fmt::format("refused: {} is encrypted", e->name)));
    if (parts->empty()) continue;
    if (left_behind(*parts)) {
      result.skipped.push_back(joined(*parts));
      continue;
    }
    bool is_dir = type == 0040000 || e->name.ends_with('/');
    if (!is_dir) {
      auto name = joined(*parts);
      if (e->size > limits.per_file)
        return std::unexpected(client_calls::refused(fmt::format("refused: {} would be {} MB; at most {} MB a file",
                                                                 name, e->size / MiB, limits.per_file / MiB)));
      total = sat_add(total, e->size);
      if (!seen.insert(text::ascii_lower(name)).second)
        return std::unexpected(client_calls::refused(fmt::format("refused: two entries for {}", name)));
      if (limits.ratio_on && e->size > MiB && e->compressed <= U64_MAX / std::max<std::uint64_t>(limits.ratio, 1) &&
          e->compressed * limits.ratio < e->size)
        return std::unexpected(client_calls::refused(bomb(name, limits.ratio)));
    }
    kept.push_back(Entry{std::move(*parts), e->index, e->mode, is_dir});
    data.push_back(Data{e->compressed, e->size, e->offset, 0, e->crc, e->method});
  }
  // Entries whose data overlap share their bytes: a bomb that a header pass
  // alone would not see.
  {
    seen = {};
    std::vector<std::pair<std::uint64_t, std::size_t>> spans;
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (!kept[i].is_dir) spans.emplace_back(data[i].offset, i);
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      auto& d = data[spans[i].second];
      auto z = d.entry();
      z.name = joined(kept[spans[i].second].parts);
      auto start = zip.data_start(z);
      if (!start) return std::unexpected(client_calls::failed(fmt::format("not a .zip that can be read: {}", start.error())));
      d.data = *start;
      std::uint64_t end = *start + d.compressed;
      if (i + 1 < spans.size() && spans[i + 1].first < end)
        return std::unexpected(client_calls::refused(fmt::format(
            "refused: {} overlaps another entry (not a zip to extract here)", joined(kept[spans[i + 1].second].parts))));
    }
  }
  if (total > limits.max_bytes)
    return std::unexpected(client_calls::refused(
        fmt::format("the zip would extract to {} MB; at most {} MB", total / MiB, limits.max_bytes / MiB)));
  auto top = layout(kept);
  if (!top) return std::unexpected(top.error());
  result.top_folder = *top;
  auto staging = staging_for(dest);
  if (!staging) return std::unexpected(staging.error());
  auto counts = extract(zip, kept, data, result.top_folder ? 1 : 0, *staging, limits);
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
