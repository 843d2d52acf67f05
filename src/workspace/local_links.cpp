/*
 * Turns a link or a requested path into a real file of one folder, or into a short message saying
 * why not. Both routes decode percent escapes, resolve the result to a canonical path and only
 * then compare it with the folder, so "..", links and escapes are judged by where they lead.
 * target() ends with a path whose extension is in OPENABLE, while asset() ends with an open
 * descriptor, its size and its content type. Nothing is remembered between calls.
 */
#include "workspace/local_links.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "platform/files.hpp"
#include "platform/home.hpp"
#include "platform/text.hpp"
#include "toolkit/outcome.hpp"

namespace local_links {
namespace {

namespace fs = std::filesystem;
using platform::text::ascii_lower;

// An inclusive limit: 20971520 bytes pass, one more is refused. pages::serve() has a cap of the
// same size, so the two change together.
constexpr std::uintmax_t MAX_ASSET = 20 * 1024 * 1024;
constexpr std::string_view NOT_VALID = "the link is not a valid path";

struct Type {
  std::string_view extension, content_type;
};

// Also the allow list of asset(), which refuses a file whose extension has no row. Extensions are
// written in lower case because extension() lowers what it is compared with.
constexpr std::array<Type, 27> TYPES = {{
    {"html", "text/html; charset=utf-8"},   {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},     {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
    {"map", "application/json"},            {"svg", "image/svg+xml"},
    {"png", "image/png"},                   {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},                 {"gif", "image/gif"},
    {"webp", "image/webp"},                 {"avif", "image/avif"},
    {"ico", "image/x-icon"},                {"woff", "font/woff"},
    {"woff2", "font/woff2"},                {"ttf", "font/ttf"},
    {"otf", "font/otf"},                    {"txt", "text/plain; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},     {"md", "text/markdown; charset=utf-8"},
    {"wasm", "application/wasm"},           {"mp4", "video/mp4"},
    {"webm", "video/webm"},                 {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
}};

// Kept apart from TYPES because the two differ: "pdf" may be opened but has no row there, while
// "css" and "js" are served but not opened.
constexpr std::array<std::string_view, 13> OPENABLE = {"md",  "htm", "html", "pdf", "png",  "jpg", "jpeg",
                                                       "gif", "svg", "webp", "txt", "csv", "json"};

// The text after the last "." of the file name, ASCII letters lowered; empty
// when the name has none.
std::string extension(const fs::path& path) {
  auto name = path.filename().string();
  // "a.tar.GZ" gives "gz" and ".env" gives "env"; "notes." gives an empty string, just as a name
  // without a dot does.
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

std::string fmt(std::string_view a, std::string_view b) { return std::string(a) + ": " + std::string(b); }

// `prefix` must already be in lower case, since only `s` is lowered.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_lower(s.substr(0, prefix.size())) == prefix;
}

// The components of `path` below `root` (both canonical, path inside root).
std::vector<std::string> below(const fs::path& root, const fs::path& path) {
  std::vector<std::string> out;
  // A comparison of text alone, which is why both paths must be canonical. The root itself yields
  // ".", dropped below, so its list is empty.
  auto rel = path.lexically_relative(root);
  for (const auto& part : rel)
    if (part != ".") out.push_back(part.string());
  return out;
}

}  // namespace

std::expected<std::string, std::string> decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: "%41" has i + 2 = 2 < 3 and becomes "A", while a trailing "%4" is
    // copied as it is. Decoded text is not scanned again, so "%2541" ends as "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = platform::text::hex_digit(text[i + 1]), lo = platform::text::hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  // Checked after decoding because escapes can produce such bytes: "%00" gives a NUL, which would
  // cut the path short in a system call.
  if (!platform::text::is_utf8(out) || out.find('\0') != std::string::npos) return std::unexpected(std::string(NOT_VALID));
  return out;
}

std::expected<fs::path, std::string> path_of(const fs::path& root, std::string_view link) {
  auto text = platform::text::trim(link);
  std::string_view path = text;
  bool from_url = false;
  if (starts_with_ci(text, "file://")) {
    auto rest = text.substr(7);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::unexpected(fmt(link, "not a file's address"));
    auto host = ascii_lower(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") return std::unexpected(fmt(link, "a file on another computer"));
    path = rest.substr(slash);
    from_url = true;
  }
  // Cut before decoding, so an escaped "#" stays part of the name: "a%23b.md#top" becomes
  // "a%23b.md", then "a#b.md".
  path = path.substr(0, path.find_first_of("?#"));
  auto plain = decoded(path);
  if (!plain) return std::unexpected(plain.error());
  if (plain->empty()) return std::unexpected(fmt(link, "no file named"));
  if (from_url || plain->starts_with('/')) return fs::path(*plain);
  if (*plain == "~" || plain->starts_with("~/")) {
    auto home = home::home_from(false, home::user_home);
    if (!home) return std::unexpected(std::string("no home folder"));
    // Slashes after "~" go too: joining an absolute path would replace the home folder instead of
    // extending it.
    std::string_view rest = std::string_view(*plain).substr(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest.empty() ? fs::path(*home) : fs::path(*home) / rest;
  }
  return root / *plain;
}

std::expected<fs::path, std::string> target(const fs::path& folder, std::string_view href) {
  std::error_code ec;
  auto root = fs::canonical(folder, ec);
  if (ec) return std::unexpected("the folder is not available: " + ec.message());
  auto path = path_of(root, href);
  if (!path) return std::unexpected(path.error());
  // Resolves links and "..", and fails for a path that does not exist. The checks below look at
  // this result, not at the link's wording.
  auto real = fs::canonical(*path, ec);
  if (ec == std::errc::no_such_file_or_directory) return std::unexpected(fmt(href, "no such file in the folder"));
  if (ec) return std::unexpected(fmt(href, ec.message()));
  if (!platform::files::inside(real, root)) return std::unexpected(fmt(href, "outside the chat's folder"));
  for (const auto& part : below(root, real))
    if (ascii_lower(part) == ".git") return std::unexpected(fmt(href, "git's own files are not opened"));
  if (!fs::is_regular_file(real, ec)) return std::unexpected(fmt(href, "not a file"));
  // Taken from the resolved file: a link "a.md" that leads to "run.sh" counts as "sh" and is
  // refused.
  auto ext = extension(real);
  if (std::find(OPENABLE.begin(), OPENABLE.end(), ext) == OPENABLE.end())
    return std::unexpected(fmt(href, "Pellora opens only pages, documents, images and text files from an answer"));
  return real;
}

bool is_page(const fs::path& path) {
  auto ext = extension(path);
  return ext == "htm" || ext == "html";
}

// `root` must be canonical already: unlike target(), this function compares it as given with the
// file's canonical path.
std::expected<Asset, std::string> asset(const fs::path& root, std::string_view file) {
  auto plain = decoded(file);
  if (!plain) return std::unexpected(plain.error());
  std::string_view rel = *plain;
  while (rel.starts_with('/')) rel.remove_prefix(1);
  if (rel.empty()) return std::unexpected(fmt(rel, "not a file of the folder"));
  // Refused even when the path would stay inside, as in "a/../b.css". It runs on decoded text, so
  // "%2e%2e" is caught as well.
  for (auto segment : platform::text::split(rel, '/'))
    if (segment == "..") return std::unexpected(fmt(rel, "not a file of the folder"));
  std::error_code ec;
  auto real = fs::canonical(root / rel, ec);
  if (ec) return std::unexpected(fmt(rel, "no such file in the folder"));
  if (!platform::files::inside(real, root)) return std::unexpected(fmt(rel, "outside the chat's folder"));
  for (const auto& part : below(root, real))
    if (ascii_lower(part) == ".git" || client_calls::secret(part)) return std::unexpected(fmt(rel, "not served"));
  // Opened from the folder's descriptor along the real path, no link
  // followed: a folder swapped for a link since the check is not served.
  std::string inside;
  for (const auto& part : below(root, real)) inside += (inside.empty() ? "" : "/") + part;
  auto top = platform::beneath::open_folder(root);
  if (!top) return std::unexpected(fmt(rel, platform::files::errno_text(top.error())));
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and the fstat below then
  // turns such a file away.
  auto fd = platform::beneath::open(top->get(), inside, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) {
    if (fd.error() == ELOOP || fd.error() == EXDEV) return std::unexpected(fmt(rel, "outside the chat's folder"));
    return std::unexpected(fmt(rel, platform::files::errno_text(fd.error())));
  }
  // Type and size come from the descriptor, so they describe the very file that will be read.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(fmt(rel, platform::files::errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt(rel, "not served"));
  auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > MAX_ASSET) return std::unexpected(fmt(rel, "not served"));
  auto ext = extension(real);
  // The descriptor moves into a shared pointer, so copies of an Asset share it and the last one
  // closes it.
  for (const auto& t : TYPES)
    if (t.extension == ext && !ext.empty())
      return Asset{real, std::string(t.content_type), std::make_shared<platform::beneath::Fd>(std::move(*fd)), size};
  return std::unexpected(fmt(rel, "not served"));
}

}  // namespace local_links
