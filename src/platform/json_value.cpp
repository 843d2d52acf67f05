/*
 * Reads JSON text into an ordered tree of values, lets callers look up and edit members, and
 * writes the tree back in one fixed layout. Parsing is a recursive descent over one shared
 * position: each step consumes what it recognises, and a failure stores a message with its place
 * and returns false up the call chain. Writing recurses the same way, passing the indent down and
 * appending to one string. Number kinds are decided at parsing or construction and kept through to
 * the output, so 1 stays "1" and 1.0 stays "1.0".
 */
#include "platform/json_value.hpp"

#include <unordered_map>

#include <fmt/format.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/text.hpp"

namespace local_files {

// Non-negative values go to the unsigned alternative so that each integer has one representation.
// Equality compares the variant index first, so a signed 5 here would differ from a parsed 5.
Json::Json(std::int64_t n) {
  if (n >= 0)
    v_ = static_cast<std::uint64_t>(n);
  else
    v_ = n;
}

// The case numbers are positions in the declaration of `v_`; `operator==` and `write` rely on the
// same order, so reordering the variant means changing all three. Positions 2, 3 and 4 are the
// unsigned, signed and double kinds.
Json::Type Json::type() const {
  switch (v_.index()) {
    case 0: return Type::null;
    case 1: return Type::boolean;
    case 2: case 3: case 4: return Type::number;
    case 5: return Type::string;
    case 6: return Type::array;
    default: return Type::object;
  }
}

// Looks at the stored kind, not the numeric value: 1 gives 1, while 1.0 is held as a double and
// gives nothing.
std::optional<std::uint64_t> Json::unsigned_int() const {
  if (auto p = std::get_if<std::uint64_t>(&v_)) return *p;
  return std::nullopt;
}

// Integers beyond 2^53 in magnitude may be rounded by the conversion: 9007199254740993 comes back
// as 9007199254740992.
std::optional<double> Json::number() const {
  if (auto p = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*p);
  if (auto p = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*p);
  if (auto p = std::get_if<double>(&v_)) return *p;
  return std::nullopt;
}

// A linear scan in member order. The pointer leads into the member vector, so appending or
// removing members can invalidate it.
const Json* Json::find(std::string_view key) const {
  if (auto o = members())
    for (const auto& [k, v] : *o)
      if (k == key) return &v;
  return nullptr;
}

Json* Json::find(std::string_view key) {
  return const_cast<Json*>(static_cast<const Json*>(this)->find(key));
}

// Replacing a non-object discards its former content, including an array's elements or a string.
void Json::set(std::string_view key, Json value) {
  if (!is_object()) *this = object();
  if (Json* m = find(key)) {
    *m = std::move(value);
    return;
  }
  members()->emplace_back(std::string(key), std::move(value));
}

// The reference points into this object's member vector: use it before adding or removing members
// here, since a reallocation would leave it dangling.
Json& Json::child(std::string_view key) {
  if (!is_object()) *this = object();
  Json* m = find(key);
  if (!m) {
    members()->emplace_back(std::string(key), object());
    return members()->back().second;
  }
  if (!m->is_object()) *m = object();
  return *m;
}

void Json::remove(std::string_view key) {
  if (auto o = members()) std::erase_if(*o, [&](const Member& m) { return m.first == key; });
}

Json Json::string_list(const std::vector<std::string>& texts) {
  Array a;
  for (const auto& t : texts) a.emplace_back(t);
  return Json(std::move(a));
}

// Elements of other kinds are skipped, so positions may shift: ["a", 1, "b"] gives a, b. A value
// that is not an array gives an empty list.
std::vector<std::string> Json::strings() const {
  std::vector<std::string> out;
  if (auto a = elements())
    for (const auto& e : *a)
      if (auto s = e.string()) out.push_back(*s);
  return out;
}

// The index check comes first because each `std::get` below throws if the other side holds a
// different alternative. The duplicate-key flag takes no part in the comparison.
bool Json::operator==(const Json& o) const {
  if (v_.index() != o.v_.index()) return false;
  switch (v_.index()) {
    case 0: return true;
    case 1: return std::get<bool>(v_) == std::get<bool>(o.v_);
    case 2: return std::get<std::uint64_t>(v_) == std::get<std::uint64_t>(o.v_);
    case 3: return std::get<std::int64_t>(v_) == std::get<std::int64_t>(o.v_);
    case 4: return std::get<double>(v_) == std::get<double>(o.v_);
    case 5: return std::get<std::string>(v_) == std::get<std::string>(o.v_);
    case 6: return std::get<Array>(v_) == std::get<Array>(o.v_);
    default: {
      const auto& a = std::get<Object>(v_);
      const auto& b = std::get<Object>(o.v_);
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || !(a[i].second == b[i].second)) return false;
      return true;
    }
  }
}

// ---- writing ----

void write_string(std::string_view s, std::string& out) {
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out += ch;
    }
  }
  out += '"';
}

// Zero is handled apart to keep its sign. Other values are split into their digits and decimal
// exponent `e`, from which one of three layouts is chosen. Each layout has a decimal point or an
// exponent, so the text parses back as a double and not as an integer.
std::string number_text(double d) {
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // The shortest digits that read back as `d`, in scientific form d.ddde±x.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int e = 0;
  // `from_chars` accepts a minus sign but no plus, so a '+' after the 'e' is stepped over.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(), e);
  const int k = static_cast<int>(digits.size());
  // Plain notation up to exponent 15. 1e15 has one digit and gets 15 zeros, then ".0"; 123.45 has
  // digits 12345 and e = 2, so the point goes after the third digit. 1e16 falls through to
  // "1e+16".
  if (e >= 0 && e <= 15) {
    if (k <= e + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(e + 1 - k), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(e + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(e + 1));
    }
  } else if (e >= -5 && e <= -1) {
    out += "0.";
    // The point already accounts for one place, so 1e-5 gets four zeros: "0.00001". 1e-6 is below
    // this range and is written as "1e-6".
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += e < 0 ? "e-" : "e+";
    out += std::to_string(e < 0 ? -e : e);
  }
  return out;
}

// `n` is the indent of the line the value starts on. The opening bracket continues that line, so
// after a key it needs no padding; items go at `n + 2` and the closing bracket returns to `n`.
// Empty containers stay on one line.
void Json::write(std::size_t n, std::string& out) const {
  switch (v_.index()) {
    case 0: out += "null"; return;
    case 1: out += std::get<bool>(v_) ? "true" : "false"; return;
    case 2: out += std::to_string(std::get<std::uint64_t>(v_)); return;
    case 3: out += std::to_string(std::get<std::int64_t>(v_)); return;
    case 4: out += number_text(std::get<double>(v_)); return;
    case 5: write_string(std::get<std::string>(v_), out); return;
    case 6: {
      const auto& a = std::get<Array>(v_);
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < a.size(); ++i) {
        out.append(n + 2, ' ');
        a[i].write(n + 2, out);
        out += i + 1 < a.size() ? ",\n" : "\n";
      }
      out.append(n, ' ');
      out += ']';
      return;
    }
    default: {
      const auto& o = std::get<Object>(v_);
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < o.size(); ++i) {
        out.append(n + 2, ' ');
        write_string(o[i].first, out);
        out += ": ";
        o[i].second.write(n + 2, out);
        out += i + 1 < o.size() ? ",\n" : "\n";
      }
      out.append(n, ' ');
      out += '}';
    }
  }
}

std::string Json::file_text() const {
  std::string out;
  write(0, out);
  out += '\n';
  return out;
}

// ---- parsing ----

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // The trailing check makes input such as "1 2" or "nullx" fail, since the value alone would
  // parse and leave the rest unread.
  std::expected<Json, std::string> run() {
    space();
    Json v;
    if (!value(v, 0)) return std::unexpected(error_);
    space();
    if (pos_ < s_.size()) return fail("text after the JSON value");
    return v;
  }

 private:
  // Bounds the recursion of `value`, `array` and `object`, and so the stack used by input. The
  // root is read at depth 0 and each container adds one, so the 127th nested container is accepted
  // and the 128th refused.
  static constexpr int MAX_DEPTH = 127;

  // The place is worked out from `pos_` only now, so successful parsing pays nothing for it.
  // Callers must therefore leave `pos_` at the spot to report. UTF-8 continuation bytes (10xxxxxx)
  // do not advance the column, so "é" counts as one.
  std::unexpected<std::string> fail(std::string_view what) {
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 1;
      } else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
        ++col;
      }
    }
    error_ = fmt::format("{} at line {}, column {}", what, line, col);
    return std::unexpected(error_);
  }
  bool failed(std::string_view what) {
    fail(what);
    return false;
  }

  void space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return failed("not a JSON value");
    pos_ += word.size();
    return true;
  }

  // Expects whitespace to be skipped already and chooses by the first byte without consuming it;
  // the function called does that. `out` may be set even on failure, so it counts only when true
  // is returned.
  bool value(Json& out, int depth) {
    if (pos_ >= s_.size()) return failed("unexpected end of text");
    switch (s_[pos_]) {
      case 'n': out = Json(); return literal("null");
      case 't': out = Json(true); return literal("true");
      case 'f': out = Json(false); return literal("false");
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = Json(std::move(str));
        return true;
      }
      case '[': return array(out, depth + 1);
      case '{': return object(out, depth + 1);
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return number(out);
        return failed("not a JSON value");
    }
  }

  bool array(Json& out, int depth) {
    if (depth > MAX_DEPTH) return failed("nesting deeper than 127 levels");
    ++pos_;
    Json::Array items;
    space();
    // The empty array is taken here because the loop demands a value after each comma and at the
    // start. That is also why "[1,]" is refused: after the comma, ']' is no JSON value.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      out = Json(std::move(items));
      return true;
    }
    for (;;) {
      space();
      Json v;
      if (!value(v, depth)) return false;
      items.push_back(std::move(v));
      space();
      if (pos_ >= s_.size()) return failed("unexpected end of text in an array");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        out = Json(std::move(items));
        return true;
      }
      return failed("expected ',' or ']'");
    }
  }

  bool object(Json& out, int depth) {
    if (depth > MAX_DEPTH) return failed("nesting deeper than 127 levels");
    ++pos_;
    Json obj = Json::object();
    auto& members = *obj.members();
    // Position of each key seen, so a large object is not searched member by member.
    std::unordered_map<std::string, std::size_t> index;
    space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      out = std::move(obj);
      return true;
    }
    for (;;) {
      space();
      if (pos_ >= s_.size() || s_[pos_] != '"') return failed("expected a string key");
      std::string key;
      if (!string(key)) return false;
      space();
      if (pos_ >= s_.size() || s_[pos_] != ':') return failed("expected ':'");
      ++pos_;
      space();
      Json v;
      if (!value(v, depth)) return false;
      // {"a":1,"b":2,"a":3} ends as a = 3, b = 2, with the flag set on this object alone, not on
      // its parents. The index holds positions rather than pointers because the vector moves its
      // members as it grows.
      if (auto seen = index.find(key); seen != index.end()) {
        members[seen->second].second = std::move(v);
        obj.duplicates_ = true;
      } else {
        // This must precede the next line: it copies the key before that is moved away, and takes
        // the size before the member is added.
        index.emplace(key, members.size());
        members.emplace_back(std::move(key), std::move(v));
      }
      space();
      if (pos_ >= s_.size()) return failed("unexpected end of text in an object");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        out = std::move(obj);
        return true;
      }
      return failed("expected ',' or '}'");
    }
  }

  // Four hex digits at the position, which they are taken past.
  std::optional<unsigned> hex4() {
    auto v = platform::text::hex4(s_.substr(pos_));
    if (v) pos_ += 4;
    return v;
  }

  bool string(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (pos_ >= s_.size()) return failed("unclosed string");
      auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return failed("a control character in a string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return failed("unclosed string");
        char e = s_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto u = hex4();
            if (!u) return failed("a bad \\u escape");
            char32_t cp = *u;
            // A low half may only follow a high one, so one met here has no partner.
            if (*u >= 0xDC00 && *u <= 0xDFFF) return failed("a lone surrogate");
            if (*u >= 0xD800 && *u <= 0xDBFF) {
              if (s_.substr(pos_, 2) != "\\u") return failed("a lone surrogate");
              pos_ += 2;
              auto low = hex4();
              if (!low) return failed("a bad \\u escape");
              if (*low < 0xDC00 || *low > 0xDFFF) return failed("a lone surrogate");
              cp = 0x10000 + ((*u - 0xD800) << 10) + (*low - 0xDC00);
            }
            platform::text::append_utf8(out, cp);
            break;
          }
          default:
            // Steps back onto the character after the backslash, so the error points at it.
            --pos_;
            return failed("a bad escape");
        }
        continue;
      }
      // Raw text is checked and copied one character at a time; the start is kept so that an error
      // points at the first byte of the bad sequence.
      std::size_t at = pos_;
      if (!platform::text::next_scalar(s_, pos_)) {
        pos_ = at;
        return failed("text that is not UTF-8");
      }
      out.append(s_.substr(at, pos_ - at));
    }
  }

  // Checks the grammar by hand first, because the conversion functions accept more or less than
  // JSON does. A fraction or exponent makes the number a double even when its value is whole, as
  // in 1e2.
  bool number(Json& out) {
    const std::size_t start = pos_;
    bool neg = s_[pos_] == '-';
    if (neg) ++pos_;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (!digit()) return failed("a bad number");
    // A leading zero stands alone: for "01" only the 0 is taken, and the caller then refuses the 1
    // as unexpected text.
    if (s_[pos_] == '0')
      ++pos_;
    else
      while (digit()) ++pos_;
    bool integer = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (!digit()) return failed("a bad number");
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) return failed("a bad number");
      while (digit()) ++pos_;
    }
    std::string_view lit = s_.substr(start, pos_ - start);
    if (integer) {
      std::uint64_t mag = 0;
      auto digits = lit.substr(neg ? 1 : 0);
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
      if (r.ec == std::errc()) {
        // "-0" becomes the unsigned 0, in line with the rule that the signed kind holds negatives
        // only; "-0.0" goes the double way and keeps its sign.
        if (!neg || mag == 0) {
          out = Json(mag);
          return true;
        }
        // The lowest 64-bit integer has magnitude 9223372036854775808, one more than the signed
        // type can hold, so it is named directly instead of being negated. Larger negative
        // magnitudes fall through and become doubles.
        if (mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
          out = Json(mag == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(mag));
          return true;
        }
      }
    }
    // Doubles, and integers too large for 64 bits. Read in the C locale
    // whatever the process's locale says about decimal points.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // `strtod_l` needs a terminating NUL, which a view into the middle of the text does not have.
    std::string copy(lit);
    double d = strtod_l(copy.c_str(), nullptr, c_locale);
    // 1e400 overflows to infinity, which JSON cannot express, so it is refused, with the error
    // placed at the number's first character.
    if (!std::isfinite(d)) {
      pos_ = start;
      return failed("a number out of range");
    }
    out = Json(d);
    return true;
  }

  std::string_view s_;
  // Kept within the text's length: `substr` throws when the start lies beyond the end, so bounds
  // are tested before a byte is read or passed.
  std::size_t pos_ = 0;
  std::string error_;
};

// The result owns copies of its strings and keys, so the text need only live until the call
// returns.
std::expected<Json, std::string> Json::parse(std::string_view text) { return Parser(text).run(); }

}  // namespace local_files
