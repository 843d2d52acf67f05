/*
 * Parses ignore rules and judges paths by them, the last matching rule deciding. Gitignore::parse
 * turns each useful line into a pattern with flags, and Gitignore::match tries the rules from the
 * end, handing each pattern to wildmatch, which runs the recursive match_at. Paths are relative,
 * with no slash at either end. Only the path given is judged: a rule "build/" says nothing about
 * "build/x", so a caller has to test the folders above as well.
 */
#include "workspace/gitignore.hpp"

#include "platform/text.hpp"

namespace zips {

namespace {

// "[...]" at p (p points after "["); answers whether c matched and moves p past "]".
// A bracket without its "]" is no class: nullopt.
std::optional<bool> bracket(std::string_view pat, std::size_t& p, unsigned char c) {
  // Works on a copy, so p is unchanged when there is no closing bracket and the caller can read
  // "[" literally.
  std::size_t i = p;
  bool negate = false;
  if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a".
  while (i < pat.size() && (pat[i] != ']' || first)) {
    first = false;
    unsigned char lo = static_cast<unsigned char>(pat[i]);
    if (lo == '\\' && i + 1 < pat.size()) lo = static_cast<unsigned char>(pat[++i]);
    ++i;
    // A dash just before "]" is literal: "[a-]" matches "a" or "-", while "[a-c]" is a range.
    if (i + 1 < pat.size() && pat[i] == '-' && pat[i + 1] != ']') {
      unsigned char hi = static_cast<unsigned char>(pat[i + 1]);
      i += 2;
      if (hi == '\\' && i < pat.size()) hi = static_cast<unsigned char>(pat[i++]);
      if (c >= lo && c <= hi) matched = true;
    } else if (c == lo) {
      matched = true;
    }
  }
  if (i >= pat.size()) return std::nullopt;
  p = i + 1;
  return matched != negate;
}

// As git's wildmatch: besides match and no match, "abort" answers tell the
// stars further out that trying later positions cannot help, which keeps
// patterns with many stars from taking exponential time.
enum Match { MATCH, NOMATCH, ABORT_ALL, ABORT_TO_STARSTAR };

// Answers whether the pattern from p on matches all of s from t on.
Match match_at(std::string_view pat, std::size_t p, std::string_view s, std::size_t t) {
  while (p < pat.size()) {
    char pc = pat[p];
    if (pc == '*') {
      bool dbl = p + 1 < pat.size() && pat[p + 1] == '*';
      if (dbl) {
        std::size_t after = p + 2;
        while (after < pat.size() && pat[after] == '*') ++after;
        // A double star crosses folders only when it stands alone between slashes or at an end of
        // the pattern.
        bool starts = p == 0 || pat[p - 1] == '/';
        bool ends = after == pat.size() || pat[after] == '/';
        if (starts && ends) {
          if (after == pat.size()) return MATCH;  // "x/**": everything below
          // "**/": zero or more whole folders.
          std::size_t rest = after + 1;
          for (std::size_t k = t;;) {
            Match m = match_at(pat, rest, s, k);
            if (m == MATCH || m == ABORT_ALL) return m;
            auto slash = s.find('/', k);
            if (slash == std::string_view::npos) return ABORT_ALL;
            k = slash + 1;
          }
        }
        p = after;  // a "**" inside a name is a plain "*"
      } else {
        ++p;
      }
      if (p == pat.size()) return s.find('/', t) == std::string_view::npos ? MATCH : ABORT_TO_STARSTAR;
      // The star takes nothing at first, then one more character each round, and may not take a
      // slash.
      for (std::size_t k = t;; ++k) {
        Match m = match_at(pat, p, s, k);
        if (m != NOMATCH) return m;
        if (k >= s.size()) return ABORT_ALL;
        if (s[k] == '/') return ABORT_TO_STARSTAR;
      }
    }
    // Comes after the star branch, so a star may still match nothing at the end of the text: "a*"
    // matches "a".
    if (t >= s.size()) return ABORT_ALL;
    unsigned char c = static_cast<unsigned char>(s[t]);
    if (pc == '?') {
      if (c == '/') return NOMATCH;
      ++p;
      ++t;
      continue;
    }
    if (pc == '[') {
      std::size_t q = p + 1;
      if (auto m = bracket(pat, q, c)) {
        if (!*m || c == '/') return NOMATCH;
        p = q;
        ++t;
        continue;
      }
      // no closing "]": a literal "["
    }
    // An escaped character stands for itself; a backslash that ends the pattern is literal.
    if (pc == '\\' && p + 1 < pat.size()) pc = pat[++p];
    if (static_cast<unsigned char>(pc) != c) return NOMATCH;
    ++p;
    ++t;
  }
  return t == s.size() ? MATCH : NOMATCH;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text) { return match_at(pattern, 0, text, 0) == MATCH; }

Gitignore Gitignore::parse(std::string_view text) {
  Gitignore g;
  for (auto line : platform::text::split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // Trailing spaces go unless the last one is escaped.
    std::size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') {
      if (end >= 2 && line[end - 2] == '\\') break;
      --end;
    }
    line = line.substr(0, end);
    Rule r;
    if (!line.empty() && line[0] == '!') {
      r.negate = true;
      line.remove_prefix(1);
    } else if (line.size() >= 2 && line[0] == '\\' && (line[1] == '!' || line[1] == '#')) {
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      // The slash is dropped before the basename test, so "build/" still matches a folder of that
      // name at any depth.
      r.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    // Tested before the leading slash goes: "/a" must count as a path pattern, tied to the top,
    // while "a" matches in any folder.
    r.basename = line.find('/') == std::string_view::npos;
    if (!line.empty() && line[0] == '/') line.remove_prefix(1);
    if (line.empty()) continue;
    r.pattern = std::string(line);
    g.rules_.push_back(std::move(r));
  }
  return g;
}

Gitignore::Verdict Gitignore::match(std::string_view path, bool is_dir) const {
  std::string_view base = path;
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) base = path.substr(slash + 1);
  // Walks backwards so that later rules win: after "*.log", a line "!a.log" keeps a.log.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    bool hit = it->basename ? wildmatch(it->pattern, base) : wildmatch(it->pattern, path);
    if (hit) return it->negate ? Verdict::whitelisted : Verdict::ignored;
  }
  return Verdict::none;
}

}  // namespace zips
