#include "client_calls/search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "toolkit/listing.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;

namespace client_calls {

namespace {

constexpr std::size_t MATCH_BUDGET = 14800, MATCH_TEXT_CHARS = 300;

RE2::Options options() {
  RE2::Options o;
  o.set_max_mem(MAX_PROGRAM_BYTES);
  o.set_log_errors(false);
  return o;
}

std::string last_part(const std::string& shown) {
  auto slash = shown.rfind('/');
  return slash == std::string::npos ? shown : shown.substr(slash + 1);
}

}  // namespace

std::expected<std::string, Outcome> glob_expression(std::string_view glob) {
  std::string out = "^";
  int open = 0;
  for (std::size_t i = 0; i < glob.size(); ++i) {
    char c = glob[i];
    if (c == '*') {
      if (i + 1 < glob.size() && glob[i + 1] == '*') {
        while (i + 1 < glob.size() && glob[i + 1] == '*') ++i;
        if (i + 1 < glob.size() && glob[i + 1] == '/') {
          out += "(?:.*/)?";
          ++i;
        } else {
          out += ".*";
        }
      } else {
        out += "[^/]*";
      }
    } else if (c == '?') {
      out += "[^/]";
    } else if (c == '{') {
      out += "(?:";
      ++open;
    } else if (c == ',' && open > 0) {
      out += '|';
    } else if (c == '}' && open > 0) {
      out += ')';
      --open;
    } else if (static_cast<unsigned char>(c) < 0x80 && !std::isalnum(static_cast<unsigned char>(c))) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  if (open > 0) return std::unexpected(refused(fmt::format("search: glob {}: a '{{' without its '}}'", glob)));
  return out + "$";
}

Search::Search() = default;
Search::Search(Search&&) noexcept = default;
Search::~Search() = default;

std::expected<Search, Outcome> Search::compile(const platform::Value& args) {
  std::string pattern = text(args, "pattern");
  if (pattern.empty()) return std::unexpected(refused("search: a pattern"));
  const bool regex = args.is_object() && args.value("regex", platform::Value()) == true;
  Search s;
  s.re_ = std::make_unique<RE2>(regex ? pattern : RE2::QuoteMeta(pattern), options());
  if (!s.re_->ok())
    return std::unexpected(refused(fmt::format("search: not a valid regular expression: {}", s.re_->error())));
  if (!regex) s.literal_ = std::move(pattern);
  if (std::string glob = text(args, "glob"); !glob.empty()) {
    auto expr = glob_expression(glob);
    if (!expr) return std::unexpected(std::move(expr.error()));
    s.glob_ = std::make_unique<RE2>(*expr, options());
    if (!s.glob_->ok()) return std::unexpected(refused(fmt::format("search: glob {}: {}", glob, s.glob_->error())));
    s.glob_on_name_ = glob.find('/') == std::string::npos;
  }
  s.max_matches_ = static_cast<std::size_t>(bounded(args, "max_matches", 1, 200, 50));
  s.matches_.budget = MATCH_BUDGET;
  return s;
}

bool Search::done() const { return truncated_ || matches_.truncated || stopped_; }

bool Search::wanted(const std::string& shown) const {
  if (!glob_) return true;
  return RE2::PartialMatch(glob_on_name_ ? last_part(shown) : shown, *glob_);
}

bool Search::add(std::string_view line, std::size_t number, const std::string& shown) {
  if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *re_)) return true;
  if (matches_.items.size() >= max_matches_) {
    truncated_ = true;
    return false;
  }
  platform::Value m = platform::Value::object();
  m["line"] = number;
  m["path"] = shown;
  m["text"] = cut(line, MATCH_TEXT_CHARS);
  return matches_.push(std::move(m));
}

void Search::lines(std::string_view text, const std::string& shown) {
  auto line_at = [&](std::size_t start) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return std::pair{line, nl};
  };
  if (!literal_) {
    std::size_t start = 0, number = 1;
    while (start < text.size()) {
      auto [line, nl] = line_at(start);
      if (!add(line, number, shown) || nl == std::string_view::npos) return;
      start = nl + 1;
      ++number;
    }
    return;
  }
  // Plain text: only a line that holds it can match, so jump from one
  // occurrence to the next and count the line ends passed on the way.
  std::size_t cursor = 0, number = 1;  // the start of line `number`
  while (cursor < text.size()) {
    const void* hit = ::memmem(text.data() + cursor, text.size() - cursor, literal_->data(), literal_->size());
    if (!hit) return;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    std::string_view passed = text.substr(cursor, at - cursor);
    number += static_cast<std::size_t>(std::count(passed.begin(), passed.end(), '\n'));
    auto last_nl = passed.rfind('\n');
    std::size_t start = last_nl == std::string_view::npos ? cursor : cursor + last_nl + 1;
    auto [line, nl] = line_at(start);
    if (!add(line, number, shown) || nl == std::string_view::npos) return;
    cursor = nl + 1;
    ++number;
  }
}

void Search::scan(int fd, const std::string& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > MAX_SEARCH_BYTES)
    return;
  if (files_searched_ >= MAX_SEARCH_FILES) {
    stopped_ = true;
    return;
  }
  ++files_searched_;
  // One more byte than the cap tells a file that grew past it.
  const std::size_t cap = MAX_SEARCH_BYTES + 1;
  buffer_.resize(std::min<std::size_t>(cap, static_cast<std::size_t>(st.st_size) + 1));
  std::size_t got = 0;
  for (;;) {
    if (got == buffer_.size()) {
      if (buffer_.size() >= cap) break;
      buffer_.resize(std::min(cap, buffer_.size() * 2 + 4096));
    }
    ssize_t n = ::read(fd, buffer_.data() + got, buffer_.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > MAX_SEARCH_BYTES) return;
  std::string_view bytes(buffer_.data(), got);
  if (binary(bytes)) return;
  if (platform::text::is_utf8(bytes)) {
    lines(bytes, shown);
  } else {
    lines(platform::text::lossy(bytes), shown);
  }
}

void Search::opened(int fd, std::string_view real_name, const std::string& shown) {
  if (done() || !wanted(shown)) return;
  if (secret(last_part(shown)) || secret(real_name)) return;
  scan(fd, shown);
}

void Search::file(int dir, const std::string& name, const std::string& shown) {
  if (done() || !wanted(shown)) return;
  if (secret(last_part(shown))) return;
  // Non-blocking: an entry swapped for a FIFO must not hang the open.
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  platform::beneath::Fd held(fd);
  scan(fd, shown);
}

void Search::walk(int dir, const std::string& shown) {
  for (const auto& e : children(dir)) {
    if (done()) return;
    std::string name = platform::text::lossy(e.name);
    std::string path = shown.empty() ? name : shown + "/" + name;
    if (e.type == DT_DIR) {
      if (skipped_folder(name)) continue;
      int fd = ::openat(dir, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      platform::beneath::Fd sub(fd);
      walk(fd, path);
    } else if (e.type == DT_REG) {
      file(dir, e.name, path);
    }
  }
}

platform::Value Search::result() {
  platform::Value out = platform::Value::object();
  out["files_searched"] = files_searched_;
  out["matches"] = std::move(matches_.items);
  if (stopped_) out["note"] = fmt::format("stopped after {} files: search a folder inside", MAX_SEARCH_FILES);
  out["truncated"] = truncated_ || matches_.truncated;
  return out;
}

Outcome search(const fs::path& root, const platform::Value& args) {
  auto s = Search::compile(args);
  if (!s) return std::move(s.error());
  auto where = resolve(root, text(args, "path"));
  if (!where) return std::move(where.error());
  auto opened = open_resolved(root, *where, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened && opened.error().kind() == Outcome::Kind::refused) return std::move(opened.error());
  if (opened) {
    struct stat st {};
    if (::fstat(opened->get(), &st) == 0 && S_ISDIR(st.st_mode)) s->walk(opened->get(), where->shown);
    else s->opened(opened->get(), name_of(where->real), where->shown);
  }
  return Outcome::of(s->result());
}

}  // namespace client_calls
