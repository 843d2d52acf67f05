#pragma once
// The JSON value of the program's hand-editable files: members keep the order
// they were read or added in, numbers keep their kind (1 and 1.0 differ), and
// the writer's bytes are fixed, because seals are digests of them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace local_files {

class Json {
 public:
  enum class Type { null, boolean, number, string, array, object };
  using Array = std::vector<Json>;
  using Member = std::pair<std::string, Json>;
  using Object = std::vector<Member>;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : v_(b) {}
  Json(std::uint64_t n) : v_(n) {}
  // A negative integer; zero and above are stored as non-negative integers.
  Json(std::int64_t n);
  Json(int n) : Json(static_cast<std::int64_t>(n)) {}
  Json(double d) : v_(d) {}  // finite
  Json(std::string s) : v_(std::move(s)) {}
  Json(std::string_view s) : v_(std::string(s)) {}
  Json(const char* s) : v_(std::string(s)) {}
  Json(Array a) : v_(std::move(a)) {}
  Json(Object o) : v_(std::move(o)) {}
  static Json object() { return Json(Object{}); }
  static Json array() { return Json(Array{}); }

  // Exactly one RFC 8259 value with optional space, tab, LF, CR around it.
  // A repeated key: the later value, at the first key's position. Nesting of
  // 128 arrays/objects is refused. Errors name the line and column.
  static std::expected<Json, std::string> parse(std::string_view text);

  Type type() const;
  bool is_null() const { return type() == Type::null; }
  bool is_object() const { return std::holds_alternative<Object>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }

  const bool* boolean() const { return std::get_if<bool>(&v_); }
  // The value only for a non-negative integer.
  std::optional<std::uint64_t> unsigned_int() const;
  // Any number as a double.
  std::optional<double> number() const;
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const Array* elements() const { return std::get_if<Array>(&v_); }
  Array* elements() { return std::get_if<Array>(&v_); }
  const Object* members() const { return std::get_if<Object>(&v_); }
  Object* members() { return std::get_if<Object>(&v_); }

  // The first member with the key, or null when there is none (or not an object).
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);

  // Replaces the first member's value in place, else appends; a value that is
  // not an object becomes an empty object first.
  void set(std::string_view key, Json value);
  // The member's value, made an (empty) object when missing or not an object.
  Json& child(std::string_view key);
  // Removes every member with the key.
  void remove(std::string_view key);

  static Json string_list(const std::vector<std::string>& texts);
  // The string elements of an array, in order.
  std::vector<std::string> strings() const;

  // Appends the value's text at indent `indent` (the root at 0), no final LF.
  void write(std::size_t indent, std::string& out) const;
  // The text of a file written from this root: write(0) and one LF.
  std::string file_text() const;

  // Whether parsing found a key twice in this object.
  bool had_duplicates() const { return duplicates_; }

  // Same variant and equal content; numbers of the same kind only; member
  // order counts.
  bool operator==(const Json& o) const;

 private:
  friend class Parser;
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
  bool duplicates_ = false;
};

// The string as the writer writes it, quotes included.
void write_string(std::string_view s, std::string& out);
// A finite double as the writer writes it.
std::string number_text(double d);

}  // namespace local_files
