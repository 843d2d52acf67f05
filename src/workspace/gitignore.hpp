#pragma once
// One folder's .gitignore, compiled: git's pattern dialect (last matching line
// wins, "!" re-includes, a trailing "/" matches folders only, a "/" elsewhere
// anchors the pattern to the folder, "**" spans folders).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zips {

class Gitignore {
 public:
  enum class Verdict { none, ignored, whitelisted };

  // Lines that do not parse are passed over; the others still apply.
  static Gitignore parse(std::string_view text);

  // `path` is relative to the folder of the .gitignore, "/"-separated, raw bytes.
  Verdict match(std::string_view path, bool is_dir) const;

  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::string pattern;  // anchored patterns lose their leading "/"
    bool negate = false;
    bool dir_only = false;
    bool basename = false;  // no "/" in it: matched against the last component
  };
  std::vector<Rule> rules_;
};

// git's wildmatch with the path flag: "*", "?" and "[...]" never match "/",
// "**" between slashes matches any number of folders.
bool wildmatch(std::string_view pattern, std::string_view text);

}  // namespace zips
