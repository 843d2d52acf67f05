/*
 * Reads a span of lines from one file of the folder, or lists it when it is an archive. The path
 * is resolved and opened once without read access; type and name are checked on that, and only
 * then is the same file reopened for reading. The text is then split into lines and taken until
 * the line limit or the character budget is reached, with the next line given for a further call.
 */
#include "client_calls/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "workspace/archive_tool.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/words.hpp"
#include "toolkit/listing.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;

namespace client_calls {

namespace {

constexpr std::size_t LINE_CHARS = 2000, CONTENT_BUDGET = 14600;

}  // namespace

// The views point into `text`, which must outlive them. A newline at the end adds no line: "a\n"
// gives one, "a\n\n" two, empty text none. A carriage return is dropped only before a newline.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

Outcome read(const fs::path& root, const platform::Value& args) {
  const long long start_line = bounded(args, "start_line", 1, LLONG_MAX, 1);
  const long long max_lines = bounded(args, "max_lines", 1, 2000, 400);
  auto where = resolve(root, text(args, "path"));
  if (!where) return std::move(where.error());
  const std::string shown = where->shown.empty() ? "." : where->shown;
  // Found once from the folder's descriptor; everything after uses that file.
  auto file = open_resolved(root, *where, O_PATH);
  // Other errors wait until the secret test, so a secret name gets the same refusal whether or not
  // it could be opened.
  if (!file && file.error().kind() == Outcome::Kind::refused) return std::move(file.error());
  struct stat st {};
  int stat_errno = 0;
  // Only marks `st` as unfilled; the value isn't shown, as the open error is returned first.
  if (!file) stat_errno = -1;
  else if (::fstat(file->get(), &st) != 0) stat_errno = errno;
  if (stat_errno == 0 && S_ISDIR(st.st_mode)) return failed(fmt::format("{}: a folder (list it instead)", shown));
  // The name asked for and the name a link leads to: a link to .env is .env.
  if (secret(name_of(shown)) || secret(name_of(where->real)))
    return refused(fmt::format("{}: a secret file (its contents never leave the {})", shown, platform::words::here("Mac")));
  if (!file) return std::move(file.error());
  if (stat_errno != 0) return io_failed(shown, platform::files::errno_text(stat_errno));
  // Pipes, devices and sockets stop here, before anything is opened for reading.
  if (!S_ISREG(st.st_mode)) return io_failed(shown, platform::files::errno_text(EOPNOTSUPP));
  auto opened = platform::beneath::reopen(file->get(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return io_failed(shown, platform::files::errno_text(opened.error()));
  *file = std::move(*opened);
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  // Comes before the size limit, so a large archive can still be listed.
  if (auto kind = archives::kind_of(platform::text::lossy(where->real.filename().native()))) {
    auto listed = archives::read_archive(platform::beneath::path_at(file->get()), shown, kind->first);
    return listed ? Outcome::of(std::move(*listed)) : std::move(listed.error());
  }
  if (size > MAX_READ_BYTES)
    return failed(fmt::format("{} is {:.1f} MB: files over 2 MB are not read (search it instead)", shown,
                              static_cast<double>(size) / (1024.0 * 1024.0)));
  auto bytes = platform::beneath::read_up_to(file->get(), MAX_READ_BYTES, size);
  if (!bytes) return io_failed(shown, platform::files::errno_text(bytes.error()));
  if (binary(*bytes)) return failed(fmt::format("{} is a binary file", shown));
  // `decoded` has to live as long as `lines`, which only points into it.
  std::string decoded = platform::text::is_utf8(*bytes) ? std::move(*bytes) : platform::text::lossy(*bytes);
  auto lines = lines_of(decoded);
  const long long total = static_cast<long long>(lines.size());

  std::string content;
  std::size_t budget = CONTENT_BUDGET;
  long long taken = 0;
  for (long long i = start_line - 1; i < total && taken < max_lines; ++i) {
    platform::Value line = cut(lines[static_cast<std::size_t>(i)], LINE_CHARS);
    std::size_t n = json_chars(line);
    if (n > budget) break;
    budget -= n;
    content += line.get_ref<const std::string&>();
    content += '\n';
    ++taken;
  }
  // With 1000 lines, a start of 1 and 400 taken, next is 401 and 600 lines remain. A start past
  // the end takes nothing and isn't truncated.
  const long long next = start_line + taken;
  const bool truncated = next <= total;
  if (truncated) content += fmt::format("[… cut: {} more lines; read on from line {}]\n", total - next + 1, next);

  platform::Value out = platform::Value::object();
  out["content"] = std::move(content);
  out["lines"] = taken;
  if (truncated) out["next_line"] = next;
  out["path"] = where->shown;
  out["start_line"] = start_line;
  out["total_lines"] = total;
  out["truncated"] = truncated;
  return Outcome::of(std::move(out));
}

}  // namespace client_calls
