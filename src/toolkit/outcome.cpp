#include "toolkit/outcome.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/text.hpp"

namespace client_calls {

platform::Value Outcome::to_json() const {
  platform::Value out = platform::Value::object();
  if (kind_ == Kind::value) {
    out["ok"] = true;
    out["value"] = value_;
    return out;
  }
  platform::Value error = platform::Value::object();
  error["kind"] = kind_ == Kind::refused ? "refused" : "failed";
  error["message"] = message_;
  out["error"] = std::move(error);
  out["ok"] = false;
  return out;
}

Outcome refused(std::string_view message) { return Outcome::refusal(std::string(message)); }
Outcome failed(std::string_view message) { return Outcome::failure(std::string(message)); }

std::string outcome_err(Outcome&& outcome) {
  if (outcome.ok()) return {};
  return outcome.message();
}

std::string text(const platform::Value& args, std::string_view key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool binary(std::string_view bytes) { return bytes.substr(0, 8000).find('\0') != std::string_view::npos; }

namespace {

std::size_t string_chars(std::string_view s) {
  std::size_t n = 2, pos = 0;
  while (pos < s.size()) {
    auto c = platform::text::next_scalar(s, pos);
    if (!c) {
      n += 1;  // written as one replacement character
      continue;
    }
    switch (*c) {
      case '"': case '\\': case '\b': case '\t': case '\n': case '\f': case '\r':
        n += 2;
        break;
      default:
        n += *c < 0x20 ? 6 : 1;
    }
  }
  return n;
}

template <class J>
std::size_t chars_of(const J& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::null:
      return 4;
    case nlohmann::detail::value_t::boolean:
      return v.template get<bool>() ? 4 : 5;
    case nlohmann::detail::value_t::string:
      return string_chars(v.template get_ref<const std::string&>());
    case nlohmann::detail::value_t::array: {
      if (v.empty()) return 2;
      std::size_t n = 2 + 2 * (v.size() - 1);
      for (const auto& e : v) n += chars_of(e);
      return n;
    }
    case nlohmann::detail::value_t::object: {
      if (v.empty()) return 2;
      std::size_t n = 2 + 2 * (v.size() - 1);
      for (auto it = v.begin(); it != v.end(); ++it) n += string_chars(it.key()) + 2 + chars_of(it.value());
      return n;
    }
    default:
      return v.dump().size();  // numbers (and binary, which JSON from the Hub never holds)
  }
}

}  // namespace

std::size_t json_chars(const platform::Value& value) { return chars_of(value); }
std::size_t json_chars(const platform::Sorted& value) { return chars_of(value); }

std::string cut(std::string_view text, std::size_t max) {
  std::size_t total = platform::text::chars(text);
  if (total <= max) return std::string(text);
  std::string out(platform::text::first_chars(text, max));
  out += fmt::format("… [cut: {} more characters]", total - max);
  return out;
}

bool Fitting::push(platform::Value value) {
  std::size_t n = json_chars(value);
  if (truncated || budget < n + 2) {
    truncated = true;
    return false;
  }
  budget -= n + 2;
  items.push_back(std::move(value));
  return true;
}

bool secret(std::string_view name) {
  std::string n = platform::text::ascii_lower(name);
  std::string_view s = n;
  if (s == ".env" || s.ends_with(".env")) return true;
  if (s.starts_with(".env.")) return !(s == ".env.dist" || s == ".env.sample" || s == ".env.example" || s == ".env.template");
  if (auto dot = s.rfind('.'); dot != std::string_view::npos) {
    static constexpr std::array<std::string_view, 7> ext = {"p8", "pem", "key", "p12", "pfx", "jks", "keystore"};
    auto e = s.substr(dot + 1);
    for (auto x : ext)
      if (e == x) return true;
  }
  for (std::string_view p : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"})
    if (s.starts_with(p)) return true;
  return s == ".htpasswd" || s == ".pypirc" || s == ".npmrc" || s == ".netrc";
}

}  // namespace client_calls
