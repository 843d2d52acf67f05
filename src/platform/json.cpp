#include "platform/json.hpp"

#include <simdjson.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

Value sorted(const Sorted& v) {
  if (v.is_object()) {
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = sorted(it.value());
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  return Value(v);
}

Value sorted(const Value& v) {
  if (v.is_object()) {
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Value out = Value::object();
    for (const auto& k : keys) out[k] = sorted(v.at(k));
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  return v;
}

std::string lossy_text(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

// ---- outside JSON ----

std::optional<std::string> outside_refusal(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::string("JSON text holding a NUL byte");
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      // Skip the string: brackets inside it are text.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH) return fmt::format("JSON nested deeper than {} levels", MAX_DEPTH);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

namespace {

template <class J>
std::expected<J, std::string> parse_checked(std::string_view text) {
  if (auto refused = outside_refusal(text)) return std::unexpected(std::move(*refused));
  try {
    return J::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// What the sorted writer escapes in a string (ensure_ascii off): the quote, the
// backslash and the control characters.
constexpr std::array<bool, 256> ESCAPED = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = true;
  return t;
}();

// How many bytes from `i` on need no escaping (below 0x20, '"', '\\'), found
// sixteen or eight at a time: event texts are long and rarely escaped.
std::size_t plain_run(std::string_view s, std::size_t i) {
  const std::size_t start = i;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (i + 16 <= s.size()) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Unsigned x < 0x20 is min(x, 0x1F) == x.
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_sub_epi8(space, _mm_set1_epi8(1))), x);
    __m128i hit = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    if (int mask = _mm_movemask_epi8(hit)) return i - start + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto zero_byte = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  while (i + 8 <= s.size()) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    if (((x - ones * 0x20) & ~x & highs) | zero_byte(x ^ (ones * '"')) | zero_byte(x ^ (ones * '\\'))) break;
    i += 8;
  }
  return i - start;
}

// A string (valid UTF-8) as `Sorted::dump` writes it.
void write_string(std::string_view s, std::string& out) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    i += plain_run(s, i);
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (!ESCAPED[c]) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char HEX[] = "0123456789abcdef";
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

struct Member {
  std::string_view key;
  std::size_t order;  // position in the text: of two equal keys the later wins
  simdjson::dom::element value;
};

// The element as `Sorted::dump` writes the value it parses to. `scratch` holds
// the members of the objects being written, one range per open object.
void write(simdjson::dom::element e, std::string& out, std::vector<Member>& scratch) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::ARRAY: {
      out += '[';
      bool first = true;
      for (auto x : simdjson::dom::array(e)) {
        if (!first) out += ',';
        first = false;
        write(x, out, scratch);
      }
      out += ']';
      return;
    }
    case T::OBJECT: {
      const std::size_t base = scratch.size();
      std::size_t n = 0;
      for (auto [k, v] : simdjson::dom::object(e)) scratch.push_back({k, n++, v});
      auto first = scratch.begin() + static_cast<std::ptrdiff_t>(base);
      auto before = [](const Member& a, const Member& b) { return a.key < b.key || (a.key == b.key && a.order < b.order); };
      if (!std::is_sorted(first, scratch.end(), before)) std::sort(first, scratch.end(), before);
      out += '{';
      bool written = false;
      const std::size_t end = scratch.size();
      for (std::size_t i = base; i < end; ++i) {
        // `scratch` grows while the members' values are written: index it afresh.
        if (i + 1 < end && scratch[i + 1].key == scratch[i].key) continue;
        if (written) out += ',';
        written = true;
        write_string(scratch[i].key, out);
        out += ':';
        write(scratch[i].value, out, scratch);
      }
      out += '}';
      scratch.resize(base);
      return;
    }
    case T::STRING: write_string(std::string_view(e.get_string().value_unsafe()), out); return;
    case T::INT64:
    case T::UINT64: {
      char buf[24];
      auto r = e.type() == T::INT64 ? std::to_chars(buf, buf + sizeof buf, e.get_int64().value_unsafe())
                                    : std::to_chars(buf, buf + sizeof buf, e.get_uint64().value_unsafe());
      out.append(buf, r.ptr);
      return;
    }
    case T::DOUBLE: out += Sorted(e.get_double().value_unsafe()).dump(); return;
    case T::BOOL: out += e.get_bool().value_unsafe() ? "true" : "false"; return;
    case T::NULL_VALUE: out += "null"; return;
  }
}

}  // namespace

std::expected<Sorted, std::string> parse_outside(std::string_view text) { return parse_checked<Sorted>(text); }
std::expected<Value, std::string> parse_outside_ordered(std::string_view text) { return parse_checked<Value>(text); }

struct SortedText::Impl {
  simdjson::dom::parser parser;
  bool fast = false;
  std::vector<Member> scratch;
  // The last text's value: its top element when the fast reader took it, else
  // the parsed value.
  std::optional<simdjson::dom::element> top;
  std::optional<Sorted> parsed;
};

SortedText::SortedText() : impl_(std::make_unique<Impl>()) {
  // No deeper than the other readers take (simdjson counts a level or two
  // more, so it refuses a little earlier and the slow path decides those).
  // Without its buffers every text takes the slow path.
  impl_->fast = impl_->parser.allocate(4096, MAX_DEPTH) == simdjson::SUCCESS;
}
SortedText::~SortedText() = default;

std::expected<std::string, std::string> SortedText::read(std::string_view text) {
  auto& m = *impl_;
  m.top.reset();
  m.parsed.reset();
  // simdjson reads plain JSON; whatever it refuses (a byte order mark, numbers
  // beyond 64 bits, deep nesting, text that is not JSON) is left to the parser
  // every other reader uses, so what is accepted and how it reads never differ.
  auto doc = m.fast ? m.parser.parse(text.data(), text.size(), true) : simdjson::simdjson_result<simdjson::dom::element>(simdjson::MEMALLOC);
  if (doc.error() == simdjson::SUCCESS && text.find('\0') == std::string_view::npos) {
    std::string out;
    out.reserve(text.size() + 2);
    write(doc.value_unsafe(), out, m.scratch);
    m.top = doc.value_unsafe();
    return out;
  }
  auto v = parse_outside(text);
  if (!v) return std::unexpected(std::move(v.error()));
  m.parsed = std::move(*v);
  return m.parsed->dump();
}

bool SortedText::top_is_object() const {
  if (impl_->top) return impl_->top->is_object();
  return impl_->parsed && impl_->parsed->is_object();
}

std::optional<std::string> SortedText::top_string(std::string_view key) const {
  std::optional<std::string> found;
  if (impl_->top) {
    if (!impl_->top->is_object()) return found;
    for (auto [k, v] : simdjson::dom::object(*impl_->top))
      if (k == key) found = v.is_string() ? std::optional<std::string>(std::string(v.get_string().value_unsafe())) : std::nullopt;
    return found;
  }
  if (!impl_->parsed || !impl_->parsed->is_object()) return found;
  auto it = impl_->parsed->find(std::string(key));
  if (it != impl_->parsed->end() && it->is_string()) found = it->get<std::string>();
  return found;
}

}  // namespace platform
