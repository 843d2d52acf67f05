#pragma once
// SKILL.md files: the decoder of every small local text file, the strict
// front-matter subset (a small part of YAML between two "---" lines) and the
// fields a skill takes from it. Pure: no files, no state; total on any input.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skill_md {

// The largest small text file, in bytes (exactly this many is accepted).
inline constexpr std::size_t MAX_BYTES = 262144;

// The one failure of this module. Codes: "too_large", "not_utf8",
// "no_frontmatter", "invalid_frontmatter" (always with a message),
// "missing_field", "bad_name", "name_mismatch", "description_too_long".
struct Refused {
  std::string message;
  std::string code;
  bool operator==(const Refused&) const = default;
};

// Bytes of a small text file as text: over MAX_BYTES "too_large", invalid
// UTF-8 "not_utf8"; a UTF-8 byte-order mark dropped; CR LF, then lone CR,
// become LF.
std::expected<std::string, Refused> decode(std::string_view bytes);

// The value of one front-matter key.
struct Value {
  enum class Type { scalar, list, map };
  Type type = Type::scalar;
  std::optional<std::string> scalar;                                     // absent = null
  std::vector<std::string> list;                                         // never null items
  std::vector<std::pair<std::string, std::optional<std::string>>> map;  // one level, in order

  bool is_null() const { return type == Type::scalar && !scalar; }
  const std::optional<std::string>* sub(std::string_view key) const;
};

struct Parsed {
  std::vector<std::pair<std::string, Value>> entries;  // file order, keys unique
  std::string body;                                    // after the closing line
  const Value* find(std::string_view key) const;
};

struct Fields {
  std::string name, description, argument_hint, body;
  std::map<std::string, std::string> interpreters;  // extension -> interpreter, byte order
  bool model_invocable = true;
  bool user_invocable = true;
};

std::expected<Parsed, Refused> parse(std::string_view text);

// Parses `text` and checks the keys a skill uses; `folder_name` is the last
// component of the skill's folder.
std::expected<Fields, Refused> skill_fields(std::string_view folder_name, std::string_view text);

// Inner steps, exposed for their own tests.
enum class KeyKind { top, nested };
struct KeyValue {
  std::string_view key, value;
};
std::optional<KeyValue> key_value(std::string_view line, KeyKind kind);
// One scalar (trimmed; "", "~" and "null" unquoted are null). `line` names
// the line in messages.
std::expected<std::optional<std::string>, Refused> scalar(std::string_view text, std::size_t line);
std::expected<std::vector<std::string>, Refused> flow_list(std::string_view text, std::size_t line);
std::expected<bool, Refused> boolean(const Parsed& p, std::string_view key, bool fallback);
std::expected<std::string, Refused> text(const Parsed& p, std::string_view key);
std::expected<std::map<std::string, std::string>, Refused> interpreters(const Parsed& p);

// A skill name's shape: a-z, 0-9 and single inner hyphens, starting with a
// letter (its length is the caller's rule).
bool is_name(std::string_view name);

// The 13 interpreter names a skill may declare.
bool is_interpreter(std::string_view name);

}  // namespace skill_md
