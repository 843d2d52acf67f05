/*
 * Keeps the index of saved chat files in step with workspace.json, chooses free paths for new
 * files and reads the save folder back. load passes the file's text through parse, and save writes
 * what to_json builds. place settles a chat's subfolder and a file's path from clean and unique,
 * but it changes only the Index in memory, so its caller has to call save. No function here takes
 * LOCK: a caller that changes the index holds it from load to save. list and inside look at the
 * disk alone and never consult the index.
 */
#include "workspace/save_folder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "platform/files.hpp"
#include "platform/home.hpp"
#include "platform/json_value.hpp"
#include "platform/text.hpp"

namespace workspace {
namespace {

namespace fs = std::filesystem;
using local_files::Json;

constexpr std::string_view FILE_NAME = "workspace.json";
// Far above any real index; a file this large is not one of ours.
constexpr std::size_t MAX_INDEX_BYTES = 64 * 1024 * 1024;
// The save folder is depth 0, so a/b/x.md is listed and a/b/c/x.md is not.
constexpr int MAX_DEPTH = 2;
constexpr std::string_view LISTED[] = {"md", "pdf", "csv", "txt", "docx", "xlsx"};

// All or nothing: a single member that is not a string gives nullopt, and parse then refuses the
// whole index instead of dropping that entry.
std::optional<std::map<std::string, std::string>> string_map(const Json& v) {
  const auto* members = v.members();
  if (!members) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, value] : *members) {
    const auto* s = value.string();
    if (!s) return std::nullopt;
    out[k] = *s;  // a key given twice: the later value
  }
  return out;
}

// The part after the last dot: "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz". A name without
// a dot, or ending in one, gives an empty string, which LISTED does not hold.
std::string lower_extension(const fs::path& p) {
  auto name = p.filename().string();
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : platform::text::ascii_lower(std::string_view(name).substr(dot + 1));
}

std::string_view drop_leading_dots(std::string_view s) {
  while (s.starts_with('.')) s.remove_prefix(1);
  return s;
}

}  // namespace

platform::PoisonMutex LOCK;

platform::Value Index::to_json() const {
  platform::Value v = platform::Value::object();
  // An unset dir is written as null, which parse reads back as unset.
  v["dir"] = dir ? platform::Value(*dir) : platform::Value();
  v["auto_save"] = auto_save;
  v["auto_attach"] = auto_attach;
  v["sessions"] = platform::Value::object();
  for (const auto& [k, s] : sessions) v["sessions"][k] = s;
  v["files"] = platform::Value::object();
  for (const auto& [k, s] : files) v["files"][k] = s;
  return v;
}

platform::Value Entry::to_json() const {
  platform::Value v = platform::Value::object();
  v["path"] = path;
  v["size"] = size;
  v["modified"] = modified;
  return v;
}

// Without a home directory the result is a relative path, resolved against the working directory.
fs::path default_dir() {
  auto home = home::home_from(false, home::user_home);
  fs::path docs = fs::path("Documents") / "Pellora";
  return home ? fs::path(*home) / docs : docs;
}

fs::path folder_of(const Index& index) { return index.dir ? fs::path(*index.dir) : default_dir(); }

// Members that are missing keep the defaults of Index and unknown ones are ignored, but a known
// member of the wrong type refuses the whole text. So {"auto_save": false} is a valid index with
// auto_attach still true.
std::optional<Index> parse(std::string_view text) {
  auto json = Json::parse(text);
  if (!json || !json->is_object() || json->had_duplicates()) return std::nullopt;
  Index index;
  if (const auto* dir = json->find("dir")) {
    if (dir->is_string()) index.dir = *dir->string();
    else if (!dir->is_null()) return std::nullopt;
  }
  for (auto [key, field] : {std::pair{"auto_save", &index.auto_save}, std::pair{"auto_attach", &index.auto_attach}}) {
    if (const auto* v = json->find(key)) {
      // This asks whether the value is a boolean at all; a stored false passes and is read by the
      // dereference below.
      if (!v->boolean()) return std::nullopt;
      *field = *v->boolean();
    }
  }
  for (auto [key, field] : {std::pair{"sessions", &index.sessions}, std::pair{"files", &index.files}}) {
    if (const auto* v = json->find(key)) {
      auto map = string_map(*v);
      if (!map) return std::nullopt;
      *field = std::move(*map);
    }
  }
  return index;
}

Index load(const fs::path& config_dir) {
  auto text = platform::files::read_small(config_dir / FILE_NAME, MAX_INDEX_BYTES);
  // A failed read ends in the same default Index as text that parse refuses, so a caller cannot
  // tell either from a first run.
  if (!text) return Index{};
  return parse(*text).value_or(Index{});
}

std::expected<void, std::string> save(const fs::path& config_dir, const Index& index) {
  // Paths need not be valid UTF-8; with `replace` a bad byte becomes U+FFFD where dump would
  // otherwise throw.
  auto text = index.to_json().dump(2, ' ', false, platform::Value::error_handler_t::replace);
  return platform::files::write_atomic(config_dir / FILE_NAME, text, true);
}

// Unwanted characters become spaces first, so they part words instead of gluing them: "a/b:  c"
// comes out as "a b c".
std::string clean(std::string_view text, std::size_t max_chars) {
  std::string blanked;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = platform::text::next_scalar(text, pos).value_or(U'\uFFFD');
    bool blank = c == '/' || c == ':' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F);
    platform::text::append_utf8(blanked, blank ? U' ' : c);
  }
  std::string joined;
  for (auto word : platform::text::split_white(blanked)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  // Leading dots go before the cut, so they do not use up max_chars. The trim comes after it
  // because the cut can end on a space: "ab cd" cut to 3 is "ab ", then "ab". `out` is a view into
  // `joined`, which has to live until the return copies it.
  std::string_view out = platform::text::trim(platform::text::first_chars(drop_leading_dots(joined), max_chars));
  // Dots again after the trim: ". .env" must not come back as a hidden name.
  while (out.starts_with('.')) out = platform::text::trim(drop_leading_dots(out));
  return out.empty() ? std::string("Untitled") : std::string(out);
}

// Separators are replaced before the dots are stripped: "../a." becomes ".._a." and then "_a".
// Unlike clean, this leaves white space, control characters and length alone.
std::string safe_name(std::string_view name) {
  std::string out(name);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '/' || c == ':' || c == '\\'; }, '_');
  auto first = out.find_first_not_of('.');
  if (first == std::string::npos) return "file";
  auto last = out.find_last_not_of('.');
  return out.substr(first, last - first + 1);
}

// The number goes before the last dot, so a second "a.tar.gz" becomes "a.tar (2).gz". Nothing is
// created here.
fs::path unique(const fs::path& folder, std::string_view name) {
  std::string stem(name), ext;
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
    stem = std::string(name.substr(0, dot));
    ext = std::string(name.substr(dot + 1));
  }
  std::error_code ec;
  auto candidate = folder / std::string(name);
  // symlink_status does not follow links, so a link whose target is gone still counts as a taken
  // name.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    auto numbered = stem + " (" + std::to_string(n) + ")";
    // The second test keeps the dot of a name that ends in one: "a." becomes "a (2).".
    if (!ext.empty() || name.rfind('.') != std::string_view::npos) numbered += "." + ext;
    candidate = folder / numbered;
  }
  return candidate;
}

std::optional<fs::path> place(Index& index, const std::string& session_id, std::string_view label,
                              const std::string& file_id, std::string_view name) {
  std::error_code ec;
  // A record whose file has since gone does not count as saved, and the file gets a new path.
  // index.files is only read here; recording the new path is left to the caller.
  if (auto saved = index.files.find(file_id); saved != index.files.end() && fs::exists(saved->second, ec))
    return std::nullopt;
  auto root = folder_of(index);
  std::string sub;
  if (auto known = index.sessions.find(session_id); known != index.sessions.end()) {
    // A chat keeps its first subfolder: once it is recorded, a changed label has no effect.
    sub = known->second;
  } else {
    auto base = clean(label, 80);
    // Both tests are needed: a subfolder may be recorded before it exists on disk, and one on disk
    // may belong to no chat in the index. With "Notes" taken either way, the next try is "Notes
    // (2)".
    auto used = [&](const std::string& candidate) {
      for (const auto& [id, folder] : index.sessions)
        if (id != session_id && folder == candidate) return true;
      return fs::exists(fs::symlink_status(root / candidate, ec));
    };
    sub = base;
    for (int n = 2; used(sub); ++n) sub = base + " (" + std::to_string(n) + ")";
    index.sessions[session_id] = sub;
  }
  return unique(root / sub, clean(name, 120));
}

void walk(const fs::path& save_dir, const fs::path& folder, int depth, std::vector<Entry>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // The error_code forms do not throw on a folder that cannot be read: its loop just ends, and
  // entries already in `out` stay.
  for (; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    auto name = path.filename().string();
    if (name.starts_with('.')) continue;
    std::error_code sec;
    // The entry itself is examined, not its target, so a linked folder cannot lead the walk out of
    // the save folder or round in a circle.
    auto st = it->symlink_status(sec);
    if (sec || fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      if (depth < MAX_DEPTH) walk(save_dir, path, depth + 1, out);
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    auto ext = lower_extension(path);
    if (std::find(std::begin(LISTED), std::end(LISTED), ext) == std::end(LISTED)) continue;
    struct stat info{};
    // One call gives both size and time in Unix seconds; a file that vanished since the check
    // above is passed over.
    if (::lstat(path.c_str(), &info) != 0) continue;
    std::string rel;
    // Two appends: GCC 12 warns falsely (-Wrestrict) on "/" + string at -O3.
    for (const auto& part : path.lexically_relative(save_dir)) (rel += (rel.empty() ? "" : "/")) += part.string();
    out.push_back({rel, static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtime)});
  }
}

std::vector<Entry> list(const fs::path& save_dir) {
  std::vector<Entry> out;
  walk(save_dir, save_dir, 0, out);
  // Newest first, with the path deciding between equal times so that the order does not depend on
  // the directory's.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.path < b.path;
  });
  // Cut only after sorting, so the entries dropped are the oldest.
  if (out.size() > MAX_LISTED) out.resize(MAX_LISTED);
  return out;
}

// Both paths are made canonical before they are compared: ".." and links are resolved, so a link
// in the folder that points elsewhere is refused, while a save folder that is itself reached
// through a link still matches. A path that does not exist fails in canonical.
std::expected<fs::path, std::string> inside(const fs::path& save_dir, const fs::path& path) {
  std::error_code ec;
  auto root = fs::canonical(save_dir, ec);
  if (ec) return std::unexpected("Pellora folder: " + ec.message());
  auto real = fs::canonical(path, ec);
  if (ec) return std::unexpected(path.string() + ": " + ec.message());
  if (!platform::files::inside(real, root) || !fs::is_regular_file(real, ec))
    return std::unexpected(path.string() + ": not a file of your Pellora folder");
  return real;
}

std::optional<fs::path> saved_path(const fs::path& config_dir, const std::string& file_id) {
  auto index = load(config_dir);
  auto found = index.files.find(file_id);
  if (found == index.files.end()) return std::nullopt;
  std::error_code ec;
  // A record can outlive its file. It then gives nullopt but stays in the index.
  if (!fs::is_regular_file(found->second, ec)) return std::nullopt;
  return fs::path(found->second);
}

}  // namespace workspace
