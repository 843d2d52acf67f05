/*
 * Turns the bytes of a SKILL.md into checked skill fields, with a small hand-written reader for a
 * part of YAML. decode comes first and leaves only newlines as line ends, which parse relies on: a
 * marker line ending in a carriage return would not count. skill_fields calls parse, which
 * separates the block between two --- lines from the body and stores each key's value as null,
 * text, a list or a one-level map. boolean, text and interpreters then read single keys from that
 * result. The first problem ends the work and is handed up as a Refused.
 */
#include "local_config/skill_md.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/text.hpp"
#include "platform/try.hpp"

namespace skill_md {

namespace {

namespace tx = platform::text;

// Syntax faults share one code and differ in the message; the other refusals are a bare code with
// no message. read_skill passes on the code alone.
Refused fault(std::string message) { return Refused{std::move(message), "invalid_frontmatter"}; }
Refused code(const char* c) { return Refused{"", c}; }

bool blank(std::string_view line) { return tx::trim(line).empty(); }

bool spaces_tabs_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

bool marker(std::string_view line) { return line.starts_with("---") && spaces_tabs_only(line.substr(3)); }

std::size_t leading_spaces(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// True also for a line of spaces and a tab alone, so callers test for a blank line first.
bool tab_in_indent(std::string_view line) {
  auto n = leading_spaces(line);
  return n < line.size() && line[n] == '\t';
}

// The text with a space put in front, cut at the first " #", trimmed.
std::string_view uncomment(std::string_view v, std::string& keep) {
  keep.clear();
  keep.reserve(v.size() + 1);
  // The space in front lets a # at the very start count as a comment: "# x" becomes empty, while
  // "a#b" stays whole.
  keep.push_back(' ');
  keep.append(v.begin(), v.end());
  auto at = keep.find(" #");
  // The result points into keep, so keep must outlive it and must not change meanwhile.
  return tx::trim(std::string_view(keep).substr(0, at));
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// One \uXXXX escape at `s[pos]` (pointing at the 'u'); four hex digits.
std::optional<unsigned> unit(std::string_view s, std::size_t pos) { return tx::hex4(s.substr(pos + 1)); }

constexpr std::array<std::string_view, 13> INTERPRETERS = {"python", "uv",   "node", "tsx",        "bun", "bash", "sh",
                                                           "zsh",    "pwsh", "powershell", "cmd", "ruby", "perl"};

std::expected<std::optional<std::string>, Refused> double_quoted(std::string_view t, std::size_t line,
                                                                 std::size_t& end) {
  std::string out;
  std::size_t i = 1;
  auto bad = [&] { return std::unexpected(fault(fmt::format("line {}: bad escape", line))); };
  auto lone = [&] { return std::unexpected(fault(fmt::format("line {}: a lone surrogate", line))); };
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') {
      end = i + 1;
      return std::optional<std::string>(std::move(out));
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= t.size()) return bad();
    char e = t[i + 1];
    switch (e) {
      case '"': out += '"'; i += 2; continue;
      case '/': out += '/'; i += 2; continue;
      case '\\': out += '\\'; i += 2; continue;
      case '0': out += '\0'; i += 2; continue;
      case 'n': out += '\n'; i += 2; continue;
      case 'r': out += '\r'; i += 2; continue;
      case 't': out += '\t'; i += 2; continue;
      case 'u': break;
      default: return bad();
    }
    auto u = unit(t, i + 1);
    if (!u) return bad();
    i += 6;
    char32_t cp = *u;
    if (*u >= 0xDC00 && *u <= 0xDFFF) return lone();
    if (*u >= 0xD800 && *u <= 0xDBFF) {
      if (i + 1 >= t.size() || t[i] != '\\' || t[i + 1] != 'u') return lone();
      auto low = unit(t, i + 1);
      if (!low) return bad();
      if (*low < 0xDC00 || *low > 0xDFFF) return lone();
      i += 6;
      cp = 0x10000 + (*u - 0xD800) * 0x400 + (*low - 0xDC00);
    }
    tx::append_utf8(out, cp);
  }
  return std::unexpected(fault(fmt::format("line {}: unclosed quote", line)));
}

// A doubled quote is the only escape: 'it''s' gives it's, and a backslash stands for itself.
std::expected<std::optional<std::string>, Refused> single_quoted(std::string_view t, std::size_t line,
                                                                 std::size_t& end) {
  std::string out;
  std::size_t i = 1;
  while (i < t.size()) {
    if (t[i] == '\'') {
      if (i + 1 < t.size() && t[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      end = i + 1;
      return std::optional<std::string>(std::move(out));
    }
    out += t[i++];
  }
  return std::unexpected(fault(fmt::format("line {}: unclosed quote", line)));
}

}  // namespace

std::expected<std::string, Refused> decode(std::string_view bytes) {
  // Size goes first: a capped read may end inside a character, and an over-long file would then be
  // reported as not_utf8.
  if (bytes.size() > MAX_BYTES) return std::unexpected(code("too_large"));
  if (!tx::is_utf8(bytes)) return std::unexpected(code("not_utf8"));
  // A byte order mark would keep the first line from starting with ---, and parse would find no
  // front matter.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      out += '\n';
      // Takes the \n of a \r\n pair with it, so a\r\nb\rc becomes three lines and not four.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Two levels of absence: a null pointer means the key is missing, a pointer to an empty optional
// means it is there with a null value. The pointer leads into map and should not be kept across an
// addition.
const std::optional<std::string>* Value::sub(std::string_view key) const {
  for (const auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

const Value* Parsed::find(std::string_view key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

// A lower-case letter first, then lower-case letters, digits and single hyphens inside: a-1
// passes, while 1a, a- and a--b do not. The length limits are left to skill_fields.
bool is_name(std::string_view n) {
  return !n.empty() && n.front() >= 'a' && n.front() <= 'z' && n.back() != '-' && n.find("--") == std::string_view::npos &&
         std::all_of(n.begin(), n.end(), [](char c) { return (c >= 'a' && c <= 'z') || ascii_digit(c) || c == '-'; });
}

bool is_interpreter(std::string_view name) {
  return std::find(INTERPRETERS.begin(), INTERPRETERS.end(), name) != INTERPRETERS.end();
}

// The colon must end the line or be followed by a space, so a:b is no pair. Only the first colon
// counts, so a value may hold others. The views in the answer point into line.
std::optional<KeyValue> key_value(std::string_view line, KeyKind kind) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto key = line.substr(0, colon);
  if (!ascii_alpha(key[0])) return std::nullopt;
  for (char c : key.substr(1)) {
    bool ok = ascii_alpha(c) || ascii_digit(c) || c == '_' || c == '-' || (kind == KeyKind::nested && c == '.');
    if (!ok) return std::nullopt;
  }
  auto rest = line.substr(colon + 1);
  if (rest.empty()) return KeyValue{key, rest};
  if (rest[0] != ' ') return std::nullopt;
  while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  return KeyValue{key, rest};
}

// An empty optional means null, which comes from empty text, a comment, ~ or null. Quoted forms
// are text: "" is an empty string and "null" the word.
std::expected<std::optional<std::string>, Refused> scalar(std::string_view text, std::size_t line) {
  auto t = tx::trim(text);
  if (t.empty()) return std::optional<std::string>();
  char first = t[0];
  if (first == '"' || first == '\'') {
    std::size_t end = 0;
    auto got = first == '"' ? double_quoted(t, line, end) : single_quoted(t, line, end);
    if (!got) return got;
    auto rest = t.substr(end);
    // A # after the closing quote opens a comment only with white space before it: "a" #x passes,
    // "a"#x is refused.
    bool comment = !rest.empty() && tx::trim_start(rest).size() < rest.size() && tx::trim_start(rest).starts_with('#');
    if (!tx::trim(rest).empty() && !comment)
      return std::unexpected(fault(fmt::format("line {}: text after a quoted value", line)));
    return got;
  }
  if (std::string_view("&*!%@`{").find(first) != std::string_view::npos)
    return std::unexpected(fault(fmt::format("line {}: unsupported YAML ({})", line, first)));
  std::string keep;
  auto plain = uncomment(t, keep);
  if (plain.empty() || plain == "~" || plain == "null") return std::optional<std::string>();
  return std::optional<std::string>(std::string(plain));
}

// Takes the text between the brackets. It is split first and the pieces go through scalar later,
// so the loop tracks quotes only to keep the commas and brackets in them from counting: a, "b, c"
// gives two items.
std::expected<std::vector<std::string>, Refused> flow_list(std::string_view text, std::size_t line) {
  std::vector<std::string> items;
  auto inner = tx::trim(text);
  if (inner.empty()) return items;
  std::vector<std::string_view> pieces;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      pieces.push_back(inner.substr(start, i - start));
      start = i + 1;
    } else if (c == '[' || c == ']' || c == '{' || c == '}') {
      return std::unexpected(fault(fmt::format("line {}: nested flow collections", line)));
    }
  }
  // The last piece is added even when empty, so a trailing comma ends in the refusal of an empty
  // list item.
  pieces.push_back(inner.substr(start));
  for (auto p : pieces) {
    auto v = TRY(scalar(p, line));
    if (!v) return std::unexpected(fault(fmt::format("line {}: empty list item", line)));
    items.push_back(std::move(*v));
  }
  return items;
}

namespace {

// The value of a key whose own text is empty or a comment: null, a list or a map.
std::expected<Value, Refused> nested_block(std::string_view key, const std::vector<std::string_view>& block,
                                           std::size_t line) {
  // line is the number of the key's own line, so the messages here name that line and not the one
  // inside the block.
  std::vector<std::string_view> kept;
  for (auto l : block) {
    auto t = tx::trim(l);
    if (!t.empty() && t[0] != '#') kept.push_back(l);
  }
  Value v;
  if (kept.empty()) return v;
  // One line that is no item makes the whole block a map, and an item is then refused as not `key:
  // value`, since a key must start with a letter.
  bool list = std::all_of(kept.begin(), kept.end(), [](std::string_view l) {
    auto t = tx::trim(l);
    return t.starts_with("- ") || t == "-";
  });
  auto indent = leading_spaces(kept[0]);
  if (list) {
    v.type = Value::Type::list;
    for (auto l : kept) {
      if (leading_spaces(l) != indent) return std::unexpected(fault(fmt::format("line {}: uneven list", line)));
      auto item = TRY(scalar(tx::trim(l).substr(1), line));
      if (!item) return std::unexpected(fault(fmt::format("line {}: empty list item", line)));
      v.list.push_back(std::move(*item));
    }
    return v;
  }
  v.type = Value::Type::map;
  for (auto l : kept) {
    if (leading_spaces(l) != indent)
      return std::unexpected(fault(fmt::format("line {}: nesting deeper than one level", line)));
    auto kv = key_value(tx::trim(l), KeyKind::nested);
    if (!kv) return std::unexpected(fault(fmt::format("line {}: not `key: value` under {}", line, key)));
    if (v.sub(kv->key)) return std::unexpected(fault(fmt::format("line {}: duplicate key {}.{}", line, key, kv->key)));
    auto sv = tx::trim(kv->value);
    if (sv.starts_with('>') || sv.starts_with('[') || sv.starts_with('|'))
      return std::unexpected(fault(fmt::format("line {}: nesting deeper than one level", line)));
    auto s = TRY(scalar(sv, line));
    v.map.emplace_back(std::string(kv->key), std::move(s));
  }
  return v;
}

Value block_scalar(std::string_view indicator, const std::vector<std::string_view>& block) {
  std::size_t cut = std::string_view::npos;
  // The smallest indentation of the non-blank lines is cut from each, so deeper lines keep the
  // rest: indents 2 and 4 become 0 and 2.
  for (auto l : block)
    if (!blank(l)) cut = std::min(cut, leading_spaces(l));
  if (cut == std::string_view::npos) cut = 0;
  std::vector<std::string_view> lines;
  // A blank line may be shorter than cut, where substr would throw, so it becomes an empty view.
  for (auto l : block) lines.push_back(blank(l) ? std::string_view() : l.substr(cut));
  std::string out;
  if (indicator[0] == '|') {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
  } else {
    // Folding: neighbouring lines are joined with a space and a blank line becomes a newline, so
    // the lines a, b, blank, c give "a b", a newline and "c".
    bool prev = false;
    for (auto l : lines) {
      if (l.empty()) {
        out += '\n';
        prev = false;
      } else {
        if (prev) out += ' ';
        out += l;
        prev = true;
      }
    }
  }
  // The sign after | or > rules the end: - leaves no newline, no sign leaves exactly one, and +
  // adds one to the text as it is. parse has already dropped blank lines at the end of the block.
  char chomp = indicator.size() > 1 ? indicator[1] : 0;
  if (chomp == '+') {
    out += '\n';
  } else {
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (chomp != '-') out += '\n';
  }
  Value v;
  v.scalar = std::move(out);
  return v;
}

}  // namespace

std::expected<Parsed, Refused> parse(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (!marker(lines[0])) return std::unexpected(code("no_frontmatter"));
  std::size_t close = 0;
  for (std::size_t i = 1; i < lines.size() && i <= 200; ++i)
    if (marker(lines[i])) {
      close = i;
      break;
    }
  if (!close) return std::unexpected(code("no_frontmatter"));

  Parsed out;
  std::string body;
  for (std::size_t i = close + 1; i < lines.size(); ++i) {
    if (i > close + 1) body += '\n';
    body += lines[i];
  }
  auto lead = body.find_first_not_of('\n');
  out.body = lead == std::string::npos ? std::string() : body.substr(lead);

  auto tab = [](std::size_t line) { return fault(fmt::format("line {}: a tab in the indentation", line)); };
  std::size_t i = 1;
  while (i < close) {
    auto line = lines[i];
    const std::size_t no = i + 1;
    if (blank(line)) {
      ++i;
      continue;
    }
    if (tab_in_indent(line)) return std::unexpected(tab(no));
    if (tx::trim(line).starts_with('#')) {
      ++i;
      continue;
    }
    if (line[0] == ' ') return std::unexpected(fault(fmt::format("line {}: unexpected indentation", no)));
    auto kv = key_value(line, KeyKind::top);
    if (!kv) return std::unexpected(fault(fmt::format("line {}: not `key: value`", no)));
    if (out.find(kv->key)) return std::unexpected(fault(fmt::format("line {}: duplicate key {}", no, kv->key)));

    std::size_t j = i + 1;
    std::vector<std::string_view> block;
    // Blank, indented and tab-led lines belong to the key; non-blank tab-led ones are taken in
    // just to be refused as such. Anything else at column 0 ends the block, even a comment, and an
    // indented line after that comment is refused as unexpected indentation.
    while (j < close && (blank(lines[j]) || lines[j][0] == ' ' || lines[j][0] == '\t')) {
      if (!blank(lines[j]) && tab_in_indent(lines[j])) return std::unexpected(tab(j + 1));
      block.push_back(lines[j]);
      ++j;
    }
    while (!block.empty() && blank(block.back())) block.pop_back();

    auto v = tx::trim(kv->value);
    std::string keep;
    auto indicator = uncomment(v, keep);
    Value value;
    static constexpr std::array<std::string_view, 6> BLOCK = {"|", "|-", "|+", ">", ">-", ">+"};
    if (std::find(BLOCK.begin(), BLOCK.end(), indicator) != BLOCK.end()) {
      value = block_scalar(indicator, block);
    } else if (v.empty() || v[0] == '#') {
      auto got = TRY(nested_block(kv->key, block, no));
      value = std::move(got);
    } else if (v[0] == '[') {
      if (!block.empty()) return std::unexpected(fault(fmt::format("line {}: lines after a flow list", no)));
      if (indicator.size() < 2 || indicator.front() != '[' || indicator.back() != ']')
        return std::unexpected(fault(fmt::format("line {}: a flow list must close on its line", no)));
      auto items = TRY(flow_list(indicator.substr(1, indicator.size() - 2), no));
      value.type = Value::Type::list;
      value.list = std::move(items);
    } else {
      auto s = TRY(scalar(v, no));
      if (!block.empty()) {
        if (v[0] == '"' || v[0] == '\'')
          return std::unexpected(fault(fmt::format("line {}: lines after a quoted value", no)));
        // Continuation lines of a plain value are joined with single spaces: description: a
        // followed by an indented b gives "a b". When the first line is null the text begins with
        // a space, which the trim below removes.
        std::string joined = s.value_or("");
        for (auto b : block)
          if (!blank(b)) {
            joined += ' ';
            joined += tx::trim(b);
          }
        s = std::optional<std::string>(std::string(tx::trim(joined)));
      }
      value.scalar = std::move(s);
    }
    out.entries.emplace_back(std::string(kv->key), std::move(value));
    i = j;
  }
  return out;
}

// Only the exact words pass, quoted or not; yes or True is refused. The null test must stay first,
// since the comparison reads the scalar.
std::expected<bool, Refused> boolean(const Parsed& p, std::string_view key, bool fallback) {
  const Value* v = p.find(key);
  if (!v || v->is_null()) return fallback;
  if (v->type == Value::Type::scalar && (*v->scalar == "true" || *v->scalar == "false")) return *v->scalar == "true";
  return std::unexpected(fault(fmt::format("{} must be true or false", key)));
}

std::expected<std::string, Refused> text(const Parsed& p, std::string_view key) {
  const Value* v = p.find(key);
  if (!v || v->is_null()) return std::string();
  if (v->type != Value::Type::scalar) return std::unexpected(fault(fmt::format("{} must be text", key)));
  return std::string(tx::trim(*v->scalar));
}

std::expected<std::map<std::string, std::string>, Refused> interpreters(const Parsed& p) {
  std::map<std::string, std::string> out;
  const Value* meta = p.find("metadata");
  if (!meta || meta->is_null()) return out;
  if (meta->type != Value::Type::map) return std::unexpected(fault("metadata must be a map"));
  auto decl = meta->sub("pellora-interpreters");
  if (!decl || !*decl) return out;
  for (auto token : tx::split_white(**decl)) {
    // The value is a list of pairs split at white space: ".PY=python .js=node" gives .py and .js.
    // Without = the name stays empty and fails is_interpreter.
    auto eq = token.find('=');
    auto ext = tx::ascii_lower(token.substr(0, eq));
    auto name = eq == std::string_view::npos ? std::string_view() : token.substr(eq + 1);
    // A dot and 1 to 8 letters or digits, after lower-casing, so .py and .PY count as the same and
    // the second is refused.
    bool ok = ext.size() >= 2 && ext.size() <= 9 && ext[0] == '.' &&
              std::all_of(ext.begin() + 1, ext.end(), [](char c) { return (c >= 'a' && c <= 'z') || ascii_digit(c); }) &&
              is_interpreter(name) && !out.contains(ext);
    if (!ok) return std::unexpected(fault(fmt::format("pellora-interpreters: {}", tx::quoted(token))));
    out.emplace(std::move(ext), std::string(name));
  }
  return out;
}

std::expected<Fields, Refused> skill_fields(std::string_view folder_name, std::string_view txt) {
  // The order of the checks below decides which code a skill with several faults gets. Keys not
  // read here are ignored, though parse must still accept them.
  auto parsed = TRY(parse(txt));
  const auto& p = parsed;
  for (const char* key : {"name", "description"}) {
    const Value* v = p.find(key);
    if (v && v->type != Value::Type::scalar) return std::unexpected(fault(fmt::format("{} must be text", key)));
  }
  auto field = [&](const char* key) -> std::string {
    const Value* v = p.find(key);
    return v && v->scalar ? std::string(tx::trim(*v->scalar)) : std::string();
  };
  Fields f;
  f.name = field("name");
  f.description = field("description");
  if (f.name.empty() || f.description.empty()) return std::unexpected(code("missing_field"));
  const auto& n = f.name;
  if (n.size() < 2 || n.size() > 61 || !is_name(n)) return std::unexpected(code("bad_name"));
  // Only the folder name is lower-cased: folder My-Notes fits the name my-notes.
  if (tx::ascii_lower(folder_name) != n) return std::unexpected(code("name_mismatch"));
  if (tx::chars(f.description) > 1024) return std::unexpected(code("description_too_long"));
  auto no_model = TRY(boolean(p, "disable-model-invocation", false));
  f.model_invocable = !no_model;
  auto user = TRY(boolean(p, "user-invocable", true));
  f.user_invocable = user;
  auto hint = TRY(text(p, "argument-hint"));
  // An over-long hint is cut to 100 characters, where an over-long description is refused.
  f.argument_hint = std::string(tx::first_chars(hint, 100));
  auto interp = TRY(interpreters(p));
  f.interpreters = std::move(interp);
  f.body = p.body;
  return f;
}

}  // namespace skill_md
