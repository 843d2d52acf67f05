#include "tessel/session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/keyring.hpp"
#include "tessel/hosts.hpp"

namespace tessel_session {
namespace {

constexpr std::string_view LABEL = "Pellora platform session";
constexpr std::string_view D = tessel_hosts::DOMAIN;
constexpr std::string_view W = tessel_hosts::IDENTITY_1;

// Saves run one at a time, from reading the cookies to updating LAST, so an
// older set read by a slower save never overwrites a newer one.
platform::PoisonMutex SAVING;

std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

void set_last(std::optional<std::vector<Kept>> cookies) {
  auto& last = LAST();
  auto g = last.lock.lock();
  if (!g) {
    std::fprintf(stderr, "%s\n", platform::POISONED);
    std::_Exit(101);
  }
  last.cookies = std::move(cookies);
}

}  // namespace

Last& LAST() {
  static Last last;
  return last;
}

std::vector<Kept> session_only(const std::vector<tessel_window::Cookie>& cookies) {
  std::vector<Kept> out;
  for (const auto& c : cookies) {
    if (c.expires || c.max_age || !c.domain) continue;
    std::string_view bare = *c.domain;
    while (bare.starts_with('.')) bare.remove_prefix(1);
    if (!tessel_hosts::at_or_under(bare, D) && !tessel_hosts::at_or_under(bare, W)) continue;
    std::string_view one = *c.domain;
    if (one.starts_with('.')) one.remove_prefix(1);
    out.push_back({c.name, c.value, std::string(one), c.path, c.secure, c.http_only});
  }
  std::stable_sort(out.begin(), out.end(), [](const Kept& a, const Kept& b) {
    if (a.domain != b.domain) return a.domain < b.domain;  // none first
    return a.name < b.name;
  });
  return out;
}

std::string stash_json(std::uint64_t saved_at, const std::vector<Kept>& cookies) {
  nlohmann::ordered_json stash;
  stash["saved_at"] = saved_at;
  stash["cookies"] = nlohmann::ordered_json::array();
  for (const auto& k : cookies) {
    nlohmann::ordered_json c;
    c["name"] = k.name;
    c["value"] = k.value;
    c["domain"] = k.domain ? nlohmann::ordered_json(*k.domain) : nlohmann::ordered_json();
    c["path"] = k.path ? nlohmann::ordered_json(*k.path) : nlohmann::ordered_json();
    c["secure"] = k.secure;
    c["http_only"] = k.http_only;
    stash["cookies"].push_back(std::move(c));
  }
  return stash.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Stash> read_stash(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto saved = j.find("saved_at");
  auto list = j.find("cookies");
  if (saved == j.end() || !saved->is_number_unsigned() || list == j.end() || !list->is_array()) return std::nullopt;
  Stash s{saved->get<std::uint64_t>(), {}};
  auto opt_text = [](const nlohmann::json& c, const char* key, std::optional<std::string>& out) {
    auto it = c.find(key);
    if (it == c.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  for (const auto& c : *list) {
    if (!c.is_object()) return std::nullopt;
    auto n = c.find("name"), v = c.find("value"), sec = c.find("secure"), http = c.find("http_only");
    if (n == c.end() || !n->is_string() || v == c.end() || !v->is_string() || sec == c.end() || !sec->is_boolean() ||
        http == c.end() || !http->is_boolean())
      return std::nullopt;
    Kept k{n->get<std::string>(), v->get<std::string>(), {}, {}, sec->get<bool>(), http->get<bool>()};
    if (!opt_text(c, "domain", k.domain) || !opt_text(c, "path", k.path)) return std::nullopt;
    s.cookies.push_back(std::move(k));
  }
  return s;
}

tessel_window::Cookie restored(const Kept& k) {
  tessel_window::Cookie c;
  c.name = k.name;
  c.value = k.value;
  // The stash keeps domains without their leading dot; the cookie store reads a
  // dot-less domain as host-only, so the platform's domain-wide sign-in cookie
  // would come back unusable on its other hosts. Put the dot back.
  if (k.domain) c.domain = k.domain->starts_with('.') ? *k.domain : "." + *k.domain;
  c.path = k.path.value_or("/");
  c.secure = k.secure;
  c.http_only = k.http_only;
  return c;
}

std::vector<std::string> save(tessel_window::Webview& window) {
  auto serial = SAVING.lock_anyway();
  auto cookies = window.cookies();
  if (!cookies) return {};
  auto kept = session_only(*cookies);
  if (kept.empty()) return {};
  {
    auto& last = LAST();
    auto g = last.lock.lock();
    if (!g) {
      std::fprintf(stderr, "%s\n", platform::POISONED);
      std::_Exit(101);
    }
    if (last.cookies == kept) return {};
  }
  if (!platform::keyring::write(SERVICE, ACCOUNT, LABEL, stash_json(now_seconds(), kept))) return {};
  std::vector<std::string> names;
  for (const auto& k : kept) names.push_back(k.name);
  set_last(std::move(kept));
  return names;
}

int restore(tessel_window::Webview& window) {
  auto item = platform::keyring::read(SERVICE, ACCOUNT);
  if (!item || !*item) return 0;
  auto stash = read_stash(**item);
  if (!stash) {
    set_last(std::vector<Kept>{});
    return 0;
  }
  auto now = now_seconds();
  std::uint64_t age = now > stash->saved_at ? now - stash->saved_at : 0;
  if (age > MAX_AGE) {
    set_last(std::vector<Kept>{});
    return 0;
  }
  int count = 0;
  for (const auto& k : stash->cookies)
    if (window.set_cookie(restored(k))) ++count;
  set_last(std::move(stash->cookies));
  return count;
}

void clear() {
  (void)platform::keyring::remove(SERVICE, ACCOUNT);
  auto& last = LAST();
  auto g = last.lock.lock_anyway();
  last.cookies.reset();
}

}  // namespace tessel_session
