/*
 * Puts the files that a folder walk selects into a zip, or copies them into another folder. The
 * walk leaves two lists with matching indexes, `raw` for opening and `files` for names in results
 * and messages, plus a record of what was left out. pack() and copy_into() open each entry again
 * from the root's descriptor and check it with fstat, as the folder can change after the walk.
 * pack() writes to a temporary file held by a PackedZip, which deletes it unless persist() has
 * moved it to its destination.
 */
#include "workspace/pack.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "workspace/deploy_md.hpp"
#include "workspace/zip_write.hpp"

namespace zips {

namespace {

namespace fs = std::filesystem;
namespace text = platform::text;
using client_calls::Outcome;


std::string sys(int err) { return platform::files::errno_text(err); }

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

// Made once and kept until the process ends. It is null when the system has no C.UTF-8, and then
// letter_or_digit() accepts ASCII alone and safe_stem() turns other letters into "-".
locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool letter_or_digit(char32_t c) {
  if (c < 128) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  auto loc = utf8_locale();
  return loc && iswalnum_l(static_cast<wint_t>(c), loc);
}

}  // namespace

// The move constructor sets `kept_` on the object moved from, so only the last holder deletes the
// file. A failed removal is ignored, since a destructor must not throw.
PackedZip::~PackedZip() {
  if (kept_ || path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
}

std::expected<void, std::string> PackedZip::persist(const fs::path& dest) {
  platform::runtime::may_block("persisting a zip");
  std::error_code ec;
  fs::rename(path_, dest, ec);
  if (!ec) {
    kept_ = true;
    return {};
  }
  // A rename cannot cross file systems, so a failed one leads to a copy that overwrites `dest`.
  // The temporary file is removed whatever the copy's result, so persist() is meant to be called
  // once.
  fs::copy_file(path_, dest, fs::copy_options::overwrite_existing, ec);
  std::error_code ignored;
  fs::remove(path_, ignored);
  kept_ = true;
  if (ec) return std::unexpected(ec.message());
  return {};
}

platform::Value Packed::summary(std::string_view name) const {
  // Caps a list at its first 30 names for the summary; `left_out` itself keeps them all.
  auto first = [](const std::vector<std::string>& v) {
    platform::Sorted out = platform::Sorted::array();
    for (std::size_t i = 0; i < v.size() && i < 30; ++i) out.push_back(v[i]);
    return out;
  };
  platform::Sorted s;
  s["bytes"] = bytes;
  s["deploy_md"] = deploy_md;
  s["files"] = files.size();
  s["include_git"] = include_git;
  s["left_out"] = {{"folders", first(left_out.folders)},
                   {"gitignored", left_out.gitignored},
                   {"links", left_out.links},
                   {"other", left_out.other},
                   {"secrets", first(left_out.secrets)}};
  s["name"] = std::string(name);
  s["size"] = size;
  return platform::sorted(s);
}

// The process id separates processes and the clock separates calls. Two calls can still read the
// same time, so pack() adds its attempt number and lets O_EXCL decide.
std::string unique() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return fmt::format("{}-{}", getpid(), ns < 0 ? 0 : ns);
}

// Builds a file name without separators: "../x.zip" loses its suffix, becomes "..-x" and, once its
// ends are stripped, "x". The limit of 80 counts characters, not bytes, and each accepted
// character is copied whole, so none is cut in the middle.
std::string safe_stem(std::string_view name) {
  std::string_view t = text::trim(name);
  if (t.ends_with(".zip") || t.ends_with(".ZIP")) t.remove_suffix(4);
  std::string out;
  std::size_t pos = 0, count = 0;
  while (pos < t.size() && count < 80) {
    std::size_t start = pos;
    auto c = text::next_scalar(t, pos);
    ++count;
    if (c && (letter_or_digit(*c) || *c == ' ' || *c == '-' || *c == '_' || *c == '.'))
      out.append(t.substr(start, pos - start));
    else
      out += '-';
  }
  // Removing leading dots keeps the name from being a hidden one. A name with nothing left, such
  // as "...", becomes "project".
  auto strip = [](char c) { return c == ' ' || c == '-' || c == '.'; };
  std::size_t b = 0, e = out.size();
  while (b < e && strip(out[b])) ++b;
  while (e > b && strip(out[e - 1])) --e;
  out = out.substr(b, e - b);
  return out.empty() ? "project" : out;
}

std::string zip_name(std::string_view name) { return fmt::format("{}.zip", safe_stem(name)); }

std::expected<Packed, Outcome> pack(const fs::path& folder, std::string_view name, bool include_git,
                                    std::uint64_t limit, const fs::path& temp_dir) {
  platform::runtime::may_block("packing a zip");
  Fd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(client_calls::failed(fmt::format(".: {}", sys(errno))));
  Walk w;
  {
    std::vector<Walk::Ignores> stack;
    if (auto r = w.dir(root.get(), "", "", stack); !r) return std::unexpected(r.error());
  }
  // Runs before the count below, so files it adds to the list fall under MAX_FILES too.
  if (include_git) git_files(root.get(), w);
  if (w.files.size() > MAX_FILES)
    return std::unexpected(client_calls::refused(
        fmt::format("the folder has over {} files to pack: too many for one zip", MAX_FILES)));

  // Compares the whole relative path without regard to ASCII case: "Deploy.MD" at the top counts
  // as the folder's own, "docs/deploy.md" does not.
  bool kept = false;
  for (const auto& f : w.files)
    if (iequal(f, "deploy.md")) kept = true;
  // Must come before `w.left_out` is moved into `packed`.
  std::string generated = kept ? "" : deploy_md(folder, name, w.files, w.left_out);

  // The temporary zip beside the destination, so the final move is a rename.
  Fd out;
  fs::path tmp;
  for (int attempt = 0;; ++attempt) {
    if (attempt == 16)
      return std::unexpected(client_calls::failed("a file for the zip: no free name for the zip"));
    tmp = temp_dir / fmt::format(".pellora-pack-{}-{}.zip", unique(), attempt);
    // O_EXCL fails on a name already taken instead of reusing the file. Only that failure leads to
    // another try, with 16 names at most.
    out = Fd(open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out) break;
    if (errno != EEXIST) return std::unexpected(client_calls::failed(fmt::format("a file for the zip: {}", sys(errno))));
  }
  // From here the PackedZip owns the temporary file, so each error return below also deletes it.
  Packed packed{PackedZip(tmp), {}, std::move(w.left_out), kept ? "kept" : "generated", 0, 0, include_git};

  // Tells a zip that outgrew `limit` from a failed read or write. The message counts in units of
  // 1048576 bytes: CALL_LIMIT shows as 2000.
  auto refusal = [&](const WriteError& e) {
    if (e.cap)
      return client_calls::refused(fmt::format(
          "the zip would be over {} MB (at {}): leave out large files, or ask for it without git's history",
          limit / 1048576, e.at));
    return client_calls::failed(fmt::format("{}: {}", e.at, e.text));
  };
  {
    ZipWriter zw(out.get(), limit);
    FolderCache folders(root.get());
    for (std::size_t i = 0; i < w.files.size(); ++i) {
      const auto& rel = w.files[i];
      // Opened without following a link at any step, then judged by what was opened.
      auto src = std::make_shared<Fd>(folders.open(w.raw[i], O_RDONLY | O_NONBLOCK));
      if (!*src) {
        // The entry became a link, lost a parent folder to something else, or is a socket: it is
        // passed over. Other errors, a deleted file included, end the packing.
        if (errno == ELOOP || errno == ENOTDIR || errno == ENXIO) continue;
        return std::unexpected(client_calls::failed(fmt::format("{}: {}", rel, sys(errno))));
      }
      struct stat st {};
      if (fstat(src->get(), &st) != 0)
        return std::unexpected(client_calls::failed(fmt::format("{}: {}", rel, sys(errno))));
      if (!S_ISREG(st.st_mode)) continue;
      // Modes are reduced to two: 0700 is stored as 0755 and 0640 as 0644.
      if (auto r = zw.add_file(src, static_cast<std::uint64_t>(st.st_size), rel, (st.st_mode & 0111) ? 0755 : 0644); !r)
        return std::unexpected(refusal(r.error()));
      // Lists what was really written, so it can be shorter than the walk's list.
      packed.files.push_back(rel);
    }
    if (!kept) {
      if (auto r = zw.add_bytes(generated, "DEPLOY.md", 0644); !r) return std::unexpected(refusal(r.error()));
      packed.files.push_back("DEPLOY.md");
    }
    if (auto r = zw.finish(); !r) return std::unexpected(refusal(r.error()));
    packed.bytes = zw.bytes();
  }
  // Forces the data to disk before the caller can move the zip into place.
  if (fdatasync(out.get()) != 0)
    return std::unexpected(client_calls::failed(fmt::format("the end of the zip: {}", sys(errno))));
  struct stat zst {};
  if (fstat(out.get(), &zst) != 0) return std::unexpected(client_calls::failed(fmt::format("the zip: {}", sys(errno))));
  packed.size = static_cast<std::uint64_t>(zst.st_size);
  return packed;
}

std::expected<Copied, Outcome> copy_into(const fs::path& folder, const fs::path& dest, std::uint64_t cap) {
  platform::runtime::may_block("copying a folder");
  Fd root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(client_calls::failed(fmt::format("{}: {}", folder.string(), sys(errno))));
  Walk w;
  {
    std::vector<Walk::Ignores> stack;
    if (auto r = w.dir(root.get(), "", "", stack); !r) return std::unexpected(r.error());
  }
  Copied copied{{}, std::move(w.left_out)};
  std::uint64_t total = 0;
  std::vector<char> buf(65536);
  for (std::size_t i = 0; i < w.files.size(); ++i) {
    Fd src(open_below(root.get(), w.raw[i], O_RDONLY | O_NONBLOCK));
    // In contrast to pack(), a file that cannot be opened is skipped and simply does not appear in
    // `copied.files`.
    if (!src) continue;
    struct stat st {};
    if (fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    total += static_cast<std::uint64_t>(st.st_size);
    // Tested before the file is copied, so the one that crosses `cap` is not written; files copied
    // earlier stay in `dest`.
    if (total > cap)
      return std::unexpected(client_calls::refused(
          fmt::format("the folder's files are over {} MB: too much to copy", cap / 1048576)));
    fs::path target = dest;
    for (auto part : text::split(w.raw[i], '/')) target /= std::string(part);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
      return std::unexpected(
          client_calls::failed(fmt::format("{}: {}", text::lossy(target.parent_path().string()), ec.message())));
    auto shown = text::lossy(target.string());
    // An existing file is overwritten, but a link in its place makes the open fail.
    Fd dst(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!dst) return std::unexpected(client_calls::failed(fmt::format("{}: {}", shown, sys(errno))));
    while (true) {
      ssize_t n = read(src.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(client_calls::failed(fmt::format("{}: {}", w.files[i], sys(errno))));
      if (n == 0) break;
      if (auto put = platform::files::write_all(dst.get(), std::string_view(buf.data(), static_cast<std::size_t>(n))); !put)
        return std::unexpected(client_calls::failed(fmt::format("{}: {}", shown, put.error())));
    }
    // The mode given to open() is narrowed by the umask and has no effect on an existing file, so
    // it is set again here.
    fchmod(dst.get(), (st.st_mode & 0111) ? 0755 : 0644);
    copied.files.push_back(w.files[i]);
  }
  return copied;
}

}  // namespace zips
