/*
 * Decides whether a stored rule covers a call. Rule::parse splits the rule text, and Rule::allows
 * picks the matcher by kind: path_matches for paths, command_matches for command lines. Both
 * normalise their two sides and end in glob, telling it which characters a star may take.
 * skill_subject builds the text a skill.run call is matched by, using posix_quote to keep its
 * arguments apart.
 */
#include "gate/rules.hpp"

#include <algorithm>

#include "toolkit/outcome.hpp"
#include "platform/text.hpp"

namespace permissions {

namespace {

namespace text = platform::text;

// Malformed input becomes U+FFFD, as in glob's reading of the subject, so both sides are compared
// in the same form.
std::u32string scalars(std::string_view s) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < s.size()) out += text::next_scalar(s, pos).value_or(U'\uFFFD');
  return out;
}

bool rule_kind_of(std::string_view kind, client_calls::GateClass gate) {
  const auto* row = client_calls::tool_kind(kind);
  return row && row->rule && row->gate == gate;
}

bool command_star(char32_t c) {
  // The range test must come first: the cast keeps only the low byte, so U+0124 would otherwise be
  // taken for '$' (0x24).
  return c >= 0x80 || COMMAND_STOPS.find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

bool is_path_kind(std::string_view kind) { return rule_kind_of(kind, client_calls::GateClass::path); }
bool is_command_kind(std::string_view kind) { return rule_kind_of(kind, client_calls::GateClass::command); }

std::string_view without_dot_slash(std::string_view s) {
  while (s.starts_with("./")) s.remove_prefix(2);
  return s;
}

std::string trimmed_member(const platform::Value& args, std::string_view key) {
  return std::string(text::trim(client_calls::text(args, key)));
}

std::string kind_error() {
  std::string out = "a rule's kind is one of ";
  for (std::size_t i = 0; i < KINDS.size(); ++i) {
    if (i) out += ", ";
    out += KINDS[i];
  }
  return out;
}

// The kind is checked before the pattern, so an unknown kind with an empty pattern reports the
// kind. In `cmd.run: a:b` the pattern is `a:b`.
std::expected<Rule, std::string> Rule::parse(std::string_view t) {
  auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string(FORMAT_ERROR));
  auto kind = text::trim(t.substr(0, colon));
  auto pattern = text::trim(t.substr(colon + 1));
  if (std::ranges::find(KINDS, kind) == KINDS.end()) return std::unexpected(kind_error());
  auto n = text::chars(pattern);
  if (n < 1 || n > MAX_PATTERN) return std::unexpected(std::string(PATTERN_ERROR));
  return Rule{std::string(kind), std::string(pattern)};
}

std::string Rule::text() const { return kind + ": " + pattern; }

// Keeps the set of token positions reachable after each character instead of trying one path at a
// time, so the work is bounded by tokens times characters, even with many stars. For `a*b` and
// "ab": 'a' reaches position 1, close adds 2 past the star, and 'b' reaches 3, the end.
bool glob(std::string_view pattern, std::string_view subject, const StarFilter& star_ok,
          std::optional<char32_t> one) {
  enum class T { lit, star, any, one };
  struct Tok {
    T t;
    char32_t c;
  };
  auto p = scalars(pattern);
  std::vector<Tok> toks;
  for (std::size_t i = 0; i < p.size();) {
    if (p[i] == U'*') {
      std::size_t j = i;
      while (j < p.size() && p[j] == U'*') ++j;
      // A run of stars is one token: `*` is star, while `**` and `***` are both any.
      toks.push_back({j - i >= 2 ? T::any : T::star, 0});
      i = j;
    } else {
      toks.push_back({one && p[i] == *one ? T::one : T::lit, p[i]});
      ++i;
    }
  }
  const std::size_t n = toks.size();
  // Reachable positions; a star token may be passed over without taking anything.
  std::vector<char> cur(n + 1, 0), next(n + 1, 0);
  auto close = [&](std::vector<char>& s) {
    for (std::size_t i = 0; i < n; ++i)
      if (s[i] && (toks[i].t == T::star || toks[i].t == T::any)) s[i + 1] = 1;
  };
  cur[0] = 1;
  close(cur);
  std::size_t pos = 0;
  while (pos < subject.size()) {
    char32_t c = text::next_scalar(subject, pos).value_or(U'\uFFFD');
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!cur[i]) continue;
      const auto& k = toks[i];
      switch (k.t) {
        case T::lit:
          if (k.c == c) next[i + 1] = any = 1;
          break;
        case T::star:
          // A star keeps its own position so it can take more; close then opens the position after
          // it.
          if (star_ok(c)) next[i] = any = 1;
          break;
        case T::any:
          next[i] = any = 1;
          break;
        case T::one:
          if (star_ok(c)) next[i + 1] = any = 1;
          break;
      }
    }
    if (!any) return false;
    close(next);
    std::swap(cur, next);
  }
  // Only the end position counts, so a pattern that matches just the beginning of the subject
  // fails.
  return cur[n] != 0;
}

bool path_matches(std::string_view pattern, std::string_view path) {
  path = without_dot_slash(path);
  if (path.empty() || path.front() == '/') return false;
  for (std::size_t start = 0;;) {
    auto slash = path.find('/', start);
    auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  auto pat = without_dot_slash(text::trim(pattern));
  return glob(pat, path, [](char32_t c) { return c != U'/'; }, U'?');
}

bool command_matches(std::string_view pattern, std::string_view command) {
  std::string pat(text::trim(pattern));
  // glob lets `**` take any character, including those in COMMAND_STOPS, so runs are folded to a
  // single `*` first. Each pass drops one star: `a***b` becomes `a**b`, then `a*b`.
  for (auto at = pat.find("**"); at != std::string::npos; at = pat.find("**")) pat.erase(at, 1);
  return glob(pat, text::trim(command), command_star);
}

bool Rule::allows(std::string_view k, std::string_view subject) const {
  // Handled before the general kind test because one secrets rule may hold several path patterns,
  // and one matching word is enough.
  if (k == "secrets") {
    if (kind != "secrets") return false;
    // Each word of the pattern is a path pattern of its own.
    for (auto word : text::split_white(pattern))
      if (path_matches(word, subject)) return true;
    return false;
  }
  if (kind != k) return false;
  if (is_path_kind(k)) return path_matches(pattern, subject);
  if (is_command_kind(k)) {
    if (command_matches(pattern, subject)) return true;
    if (k == "skill.run") {
      auto trimmed = text::trim(pattern);
      // In `x:y/run *` the space is literal and would demand an argument. Matching again without
      // the last two characters lets the same rule cover the script run with none.
      if (trimmed.ends_with(" *")) return command_matches(trimmed.substr(0, trimmed.size() - 2), subject);
    }
    return false;
  }
  // A kind that is neither path nor command has no matcher, so its rules allow nothing here.
  return false;
}

std::vector<Rule> rules_of(const std::vector<std::string>& texts) {
  std::vector<Rule> out;
  for (const auto& t : texts)
    if (auto r = Rule::parse(t)) out.push_back(std::move(*r));
  return out;
}

std::string posix_quote(std::string_view word) {
  static constexpr std::string_view SAFE = "-_./=:,+@%";
  bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           SAFE.find(c) != std::string_view::npos;
  });
  if (plain) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string skill_subject(const platform::Value& args) {
  std::string out = trimmed_member(args, "source") + ":" + trimmed_member(args, "handle") + "/" +
                    trimmed_member(args, "script");
  if (args.is_object()) {
    auto it = args.find("args");
    if (it != args.end() && it->is_array())
      for (const auto& a : *it) {
        out += ' ';
        // Quoting keeps word boundaries visible: one argument "a b" gives 'a b' in quotes, while
        // two arguments give a b. A non-string still adds '', so later arguments keep their place.
        out += posix_quote(a.is_string() ? std::string_view(a.get_ref<const std::string&>()) : std::string_view());
      }
  }
  return out;
}

}  // namespace permissions
