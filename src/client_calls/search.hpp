#pragma once
// fs.search: a plain text or a regular expression, line by line, over one
// file or a walk of a folder, within caps on file size, file count, matches
// and the result's size.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "toolkit/outcome.hpp"

namespace re2 {
class RE2;
}

namespace client_calls {

inline constexpr std::uintmax_t MAX_SEARCH_BYTES = 1048576;
inline constexpr std::size_t MAX_SEARCH_FILES = 5000;
inline constexpr int MAX_PROGRAM_BYTES = 1048576;

class Search {
 public:
  // Members pattern, regex, glob, max_matches (1 to 200, default 50); a
  // refusal for a bad pattern or glob.
  static std::expected<Search, Outcome> compile(const platform::Value& args);

  // Searches one regular file, `name` in the folder open as `dir` (never
  // through a link); `shown` is its path relative to the folder.
  void file(int dir, const std::string& name, const std::string& shown);
  // Searches the file open as `fd`, whose real name is `real_name`.
  void opened(int fd, std::string_view real_name, const std::string& shown);
  // Walks the folder open as `dir` as fs.list would, without its build and
  // cache folders, entering each folder from its parent's descriptor.
  void walk(int dir, const std::string& shown);

  // {"files_searched", "matches", "note" when the walk stopped, "truncated"}.
  platform::Value result();

  Search(Search&&) noexcept;
  ~Search();

 private:
  Search();
  bool done() const;
  bool wanted(const std::string& shown) const;
  void lines(std::string_view text, const std::string& shown);
  void scan(int fd, const std::string& shown);
  bool add(std::string_view line, std::size_t number, const std::string& shown);

  std::unique_ptr<re2::RE2> re_, glob_;
  std::optional<std::string> literal_;  // the plain text searched for
  bool glob_on_name_ = true;             // a glob without "/" filters file names
  std::size_t max_matches_ = 50, files_searched_ = 0;
  Fitting matches_;
  bool truncated_ = false, stopped_ = false;
  std::string buffer_;  // one file's bytes, kept between files
};

// fs.search in the folder.
Outcome search(const std::filesystem::path& root, const platform::Value& args);

// The anchored expression of a glob, or the refusal of an unclosed brace.
std::expected<std::string, Outcome> glob_expression(std::string_view glob);

}  // namespace client_calls
