/*
 * Lists the contents of zip and tar archives and extracts them into a new or empty folder. Both
 * operations split on the kind, zip going to the zip reader and the rest to the tar reader, and
 * both answer with one JSON object whose entry list is cut to a character budget. Extraction
 * depends on its order: refuse a link, resolve the path, open the file, choose the destination,
 * unpack, list what appeared, then record it in the journal. Folders stay open by descriptor along
 * the way because the paths handed on are built from those descriptors.
 */
#include "workspace/archive_tool.hpp"

#include "gate/writes.hpp"

#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "toolkit/paths.hpp"
#include "workspace/pack.hpp"
#include "workspace/unzip.hpp"
#include "workspace/walk.hpp"
#include "workspace/zip_read.hpp"

namespace archives {

namespace {

namespace fs = std::filesystem;
namespace text = platform::text;
using client_calls::Outcome;
using zips::MiB;


// The encrypted key is written only when true, so readers must take its absence as false.
platform::Value entry_json(bool encrypted, std::string path, std::uint64_t size, std::string_view type) {
  platform::Value v = platform::Value::object();
  if (encrypted) v["encrypted"] = true;
  v["path"] = std::move(path);
  v["size"] = size;
  v["type"] = std::string(type);
  return v;
}

}  // namespace

std::expected<platform::Value, Outcome> list(const fs::path& path, std::string_view shown, Kind kind) {
  platform::runtime::may_block("listing an archive");
  // The loops below push and count every entry even when the budget is used up, so the two totals
  // describe the whole archive while the entry list may be shorter.
  client_calls::Fitting fit;
  fit.budget = 14200;
  std::uint64_t total_entries = 0, total_bytes = 0;
  if (kind == zip) {
    // Without O_NONBLOCK, opening a named pipe for reading would wait until something opened it
    // for writing.
    zips::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(zips::unreadable(platform::files::errno_text(errno)));
    auto reader = zips::ZipReader::open(fd.get());
    if (!reader) return std::unexpected(zips::unreadable(reader.error()));
    while (true) {
      auto e = (*reader)->next();
      // An error here drops the entries gathered so far and fails the whole listing; a null entry
      // is the normal end.
      if (!e) return std::unexpected(zips::unreadable(e.error()));
      if (!*e) break;
      // The mask keeps the file type bits of the Unix mode: 0100644 becomes 0100000, a file, and
      // 040755 becomes 040000, a folder. A type of 0 means none was recorded, and then a trailing
      // slash in the name is what marks a folder.
      std::uint32_t type = (*e)->mode & 0170000;
      std::string_view t = "file";
      if (type == 0120000 || ((*e)->mode & 0120000) == 0120000) t = "link";
      else if (type == 0040000 || (*e)->name.ends_with('/')) t = "dir";
      else if (type != 0 && type != 0100000) t = "other";
      // Links, folders and other entries still show their own size in the list but add nothing to
      // the total.
      if (t == "file") total_bytes += (*e)->size;
      ++total_entries;
      fit.push(entry_json((*e)->encrypted, text::lossy((*e)->name), (*e)->size, t));
    }
  } else {
    auto reader = open_tar(path, kind, limits());
    if (!reader) return std::unexpected(reader.error());
    while (true) {
      auto next = (*reader)->next();
      if (!next) return std::unexpected(zips::unreadable(next.error()));
      archive_entry* e = *next;
      if (!e) break;
      const char* p = archive_entry_pathname_utf8(e);
      // libarchive gives null when it can't convert the name to UTF-8. The name as stored is tried
      // next, and an entry with neither is listed with an empty path.
      if (!p) p = archive_entry_pathname(e);
      // The size is signed, and casting a negative one would wrap: -1 would become
      // 18446744073709551615 and ruin the total. It is raised to 0 first.
      auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(e), 0));
      auto ft = archive_entry_filetype(e);
      std::string_view t = "other";
      // A hard link in a tar can carry the type of a regular file, so the link test must come
      // first or its size would be counted as file data.
      if (archive_entry_hardlink(e) || ft == AE_IFLNK) t = "link";
      else if (ft == AE_IFDIR) t = "dir";
      else if (ft == AE_IFREG) t = "file";
      ++total_entries;
      if (t == "file") total_bytes += size;
      fit.push(entry_json(false, text::lossy(p ? p : ""), size, t));
    }
  }
  platform::Value out = platform::Value::object();
  out["archive"] = std::string(kind_name(kind));
  out["entries"] = platform::Value(fit.items);
  out["note"] = "an archive: extract it (the workspace tool's extract op) to read its files";
  out["path"] = std::string(shown);
  out["total_bytes"] = total_bytes;
  out["total_entries"] = total_entries;
  out["truncated"] = fit.truncated;
  return out;
}

std::expected<platform::Value, Outcome> read_archive(const fs::path& real, std::string_view shown, Kind kind) {
  platform::runtime::may_block("reading an archive");
  struct stat st {};
  if (stat(real.c_str(), &st) != 0)
    return std::unexpected(client_calls::failed(fmt::format("{}: {}", shown, platform::files::errno_text(errno))));
  auto limit = archive_bytes();
  // Checked before the archive is opened, because a listing walks through every entry and so takes
  // longer the larger the archive is. A file of exactly the limit is still listed.
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return std::unexpected(client_calls::failed(fmt::format("{} is {} MB: archives over {} MB are not listed", shown,
                                                            static_cast<std::uint64_t>(st.st_size) / MiB, limit / MiB)));
  return list(real, shown, kind);
}

// The destination folder, reached through its parent's descriptor, which
// `hold` keeps open.
std::expected<std::pair<fs::path, std::string>, Outcome> destination(const fs::path& folder,
                                                                     const client_calls::Resolved& archive,
                                                                     std::string_view stem, std::string_view dest,
                                                                     std::shared_ptr<platform::beneath::Fd>& hold) {
  // A named destination passes only when it is missing or an empty folder; extract's journal
  // record and its rollback both rest on that.
  if (!dest.empty()) {
    auto checked = writes::target(folder, dest);
    if (!checked) return std::unexpected(checked.error());
    hold = checked->dir;
    auto target = std::pair{checked->real, checked->shown};
    auto& [path, text_] = target;
    struct stat st {};
    // lstat looks at the name itself, so a link to an empty folder falls through to the link
    // refusal below instead of passing as a folder.
    if (lstat(path.c_str(), &st) != 0) return target;
    if (S_ISDIR(st.st_mode)) {
      std::error_code ec;
      // With an error code the iterator reports an unreadable folder instead of throwing; an
      // iterator already equal to the end means the folder is empty.
      fs::directory_iterator it(path, ec);
      if (ec) return std::unexpected(client_calls::failed(fmt::format("{}: {}", text_, ec.message())));
      if (it == fs::directory_iterator()) return target;
      return std::unexpected(
          client_calls::refused(fmt::format("{} is not empty: choose a new folder or an empty one", text_)));
    }
    if (S_ISLNK(st.st_mode))
      return std::unexpected(client_calls::refused(fmt::format("{}: a link; choose a new folder", text_)));
    return std::unexpected(client_calls::refused(fmt::format("{}: a file already has that name", text_)));
  }
  auto parent = archive.real.parent_path();
  if (parent.empty()) return std::unexpected(client_calls::failed(fmt::format("{}: no folder around it", archive.shown)));
  // The archive's own folder, opened from the root without following a link.
  std::string below = archive.below;
  // Cuts the archive's name off its path below the root: "a/b/c.zip" becomes "a/b", and "c.zip",
  // which has no slash, becomes empty, meaning the root itself.
  below.erase(below.rfind('/') == std::string::npos ? 0 : below.rfind('/'));
  auto opened = client_calls::open_resolved(folder, {parent, archive.shown, below}, O_RDONLY | O_DIRECTORY);
  if (!opened) return std::unexpected(std::move(opened.error()));
  hold = std::make_shared<platform::beneath::Fd>(std::move(*opened));
  auto name = zips::safe_stem(stem);
  // The first try is the bare name and the second is already "-2", so "data" is followed by
  // "data-2" and the last try is "data-50". Links are not followed, so even a dangling link counts
  // as a taken name.
  for (int i = 1; i <= 50; ++i) {
    auto candidate = i == 1 ? name : fmt::format("{}-{}", name, i);
    struct stat st {};
    if (fstatat(hold->get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return std::pair{platform::beneath::path_at(hold->get(), candidate), client_calls::relative(folder, parent / candidate)};
  }
  return std::unexpected(client_calls::refused(fmt::format("no free folder name beside {}: name one (dest)", archive.shown)));
}

// The files below the folder open as `dir`, shown under `shown`, each
// subfolder entered from its parent; `held` keeps the folders open for the
// paths listed.
void files_under(int dir, const std::string& shown, std::vector<std::pair<std::string, fs::path>>& list,
                 std::size_t limit, std::vector<std::shared_ptr<platform::beneath::Fd>>& held) {
  // A folder that can't be read adds nothing and raises no error, so the list can hold fewer files
  // than are on disk.
  auto names = platform::beneath::entries(dir);
  if (!names) return;
  for (const auto& e : *names) {
    // The test is "more than", so a limit of 50 lets the list reach 51. That one extra item is how
    // extract learns that there were more than 50 files.
    if (list.size() > limit) return;
    std::string at = shown.empty() ? text::lossy(e.name) : shown + "/" + text::lossy(e.name);
    if (e.type == DT_DIR) {
      auto sub = platform::beneath::open_dir(dir, e.name);
      if (!sub) continue;
      auto kept = std::make_shared<platform::beneath::Fd>(std::move(*sub));
      // The paths listed from this folder run through its descriptor; if it were closed, they
      // would name a dead or reused number.
      held.push_back(kept);
      files_under(kept->get(), at, list, limit, held);
    } else if (e.type == DT_REG) {
      list.emplace_back(std::move(at), platform::beneath::path_at(dir, e.name));
    }
  }
}

std::expected<platform::Value, Outcome> extract(const fs::path& folder, const platform::Value& args,
                                                changes::Journal* journal) {
  platform::runtime::may_block("extracting an archive");
  auto lim = limits();
  std::string path = client_calls::text(args, "path");
  auto parts = client_calls::shape(path);
  if (!parts) return std::unexpected(parts.error());
  {
    // This has to look at the path before it is resolved, since resolving replaces a link with its
    // target. Only the last part is tested here; links among the parent folders are left to
    // resolve.
    fs::path joined = folder;
    for (const auto& p : *parts) joined /= p;
    struct stat st {};
    if (lstat(joined.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return std::unexpected(client_calls::refused(
          fmt::format("{}: a link; extract the archive it points to instead", zips::joined(*parts))));
  }
  auto resolved = client_calls::resolve(folder, path);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& shown = resolved->shown;
  // The archive is read through the descriptor opened here, from the root.
  auto archive = client_calls::open_resolved(folder, *resolved, O_RDONLY | O_NONBLOCK);
  if (!archive) return std::unexpected(std::move(archive.error()));
  // Type and size are taken from the open descriptor, so they describe the very file that is
  // unpacked, even if the name has since been given to another.
  struct stat st {};
  if (fstat(archive->get(), &st) != 0)
    return std::unexpected(client_calls::failed(fmt::format("{}: {}", shown, platform::files::errno_text(errno))));
  // The open above doesn't wait on a named pipe, so pipes, folders and devices all get as far as
  // this test and are turned away by it.
  if (!S_ISREG(st.st_mode)) return std::unexpected(client_calls::failed(fmt::format("{} is not a file", shown)));
  auto file_name = text::lossy(resolved->real.filename().string());
  auto kind = kind_of(file_name);
  if (!kind)
    return std::unexpected(client_calls::refused(fmt::format(
        "{}: not an archive Pellora extracts (.zip, .tar, .tar.gz, .tgz, .tar.bz2, .tar.xz)", shown)));
  // The larger of the two limits applies, so lowering one below the other has no effect.
  auto limit = std::max(lim.max_bytes, env_size("PELLORA_MAX_DOWNLOAD", 2147483648ULL));
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit)
    return std::unexpected(client_calls::refused(
        fmt::format("{} is {} MB; archives over {} MB are not extracted", shown, size / MiB, limit / MiB)));
  // kind->second is the length of the ending: with 7 for ".tar.gz", the 12 characters of
  // "notes.tar.gz" leave "notes".
  auto stem = file_name.substr(0, file_name.size() - kind->second);
  std::shared_ptr<platform::beneath::Fd> dest_parent;
  auto dest = destination(folder, *resolved, stem, client_calls::text(args, "dest"), dest_parent);
  if (!dest) return std::unexpected(dest.error());
  std::error_code ec;
  // Must be noted before unpacking, which fills the destination either way. The rollback below
  // uses it to choose between emptying the user's own folder and removing a new one.
  const bool existed = fs::symlink_status(dest->first, ec).type() == fs::file_type::directory;
  std::expected<zips::Unpacked, Outcome> done;
  if (kind->first == zip) {
    done = zips::unpack_from(archive->get(), dest->first, lim);
  } else {
    done = unpack_tar(platform::beneath::path_at(archive->get()), kind->first, dest->first, lim);
  }
  if (!done) return std::unexpected(done.error());
  // With a journal every file is listed, once, for it; the answer names the first 50.
  std::vector<std::pair<std::string, fs::path>> made;
  std::vector<std::shared_ptr<platform::beneath::Fd>> held;
  // The destination's own folder, reached from its parent's descriptor.
  const std::string dest_name = dest->first.filename().native();
  // With a rest of "a/b", the folder "a" is opened from dest_parent and the name "b" is then
  // looked up inside it.
  std::string dest_rest = platform::beneath::anchored(dest->first)->rest;
  auto around = platform::beneath::open_dir(dest_parent->get(), fs::path(dest_rest).parent_path().native());
  if (!around) return std::unexpected(client_calls::failed(fmt::format("{}: {}", dest->second, platform::files::errno_text(around.error()))));
  if (auto placed = platform::beneath::open_dir(around->get(), dest_name)) {
    held.push_back(std::make_shared<platform::beneath::Fd>(std::move(*placed)));
    // A journal needs each file, so nothing may be cut off; without one, the names shown in the
    // answer are enough.
    files_under(held.back()->get(), dest->second, made, journal ? SIZE_MAX : 50, held);
  }
  if (journal) {
    // The destination was new or empty, so every file in it now is the
    // extraction's. Unrecorded files could not be undone: take them back.
    if (auto kept = journal->created(made); !kept) {
      // A folder that was there before is kept and only its contents go; one made by the
      // extraction goes as a whole.
      if (existed) {
        if (auto placed = platform::beneath::open_dir(around->get(), dest_name))
          if (auto names = platform::beneath::entries(placed->get()))
            for (const auto& e : *names) (void)platform::beneath::remove_tree(placed->get(), e.name);
      } else {
        (void)platform::beneath::remove_tree(around->get(), dest_name);
      }
      return std::unexpected(client_calls::failed(
          fmt::format("{}: couldn't keep it for undo, so it wasn't changed: {}", dest->second, kept.error())));
    }
  }
  client_calls::Fitting fit;
  fit.budget = 11000;
  for (std::size_t i = 0; i < made.size() && i < 50; ++i) fit.push(made[i].first);
  platform::Value skipped = platform::Value::array();
  // At most 30 skipped entries are named, while skipped_count below gives their full number.
  for (std::size_t i = 0; i < done->skipped.size() && i < 30; ++i) skipped.push_back(done->skipped[i]);
  platform::Value out = platform::Value::object();
  out["archive"] = std::string(kind_name(kind->first));
  out["bytes"] = done->bytes;
  out["entries"] = platform::Value(fit.items);
  out["files"] = done->files;
  out["folder"] = dest->second;
  out["path"] = shown;
  out["skipped"] = std::move(skipped);
  out["skipped_count"] = done->skipped.size();
  out["top_folder"] = done->top_folder ? platform::Value(*done->top_folder) : platform::Value();
  // True when the character budget cut the names or when there were more than 50 files: 51 files
  // set it, and 50 files set it only if their names overran the budget.
  out["truncated"] = fit.truncated || made.size() > 50;
  return out;
}

}  // namespace archives
