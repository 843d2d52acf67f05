#include "tessel/deep_link.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "dispatch/config.hpp"
#include "platform/timeline.hpp"
#include "platform/lock.hpp"
#include "platform/text.hpp"

namespace deep_link {
namespace {

// The link waiting for the web UI.
platform::PoisonMutex PENDING_LOCK;
std::optional<ConnectLink> PENDING_LINK;

constexpr std::size_t MAX_LINK = 512;
constexpr std::size_t MAX_VALUE = 64;

std::optional<std::string> opt(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

// application/x-www-form-urlencoded value, read as lossy UTF-8.
std::string form_decode(std::string_view s) { return platform::text::lossy(platform::text::percent_decode(s, true)); }

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto part : platform::text::split(query, '&')) {
    if (part.empty()) continue;
    auto eq = part.find('=');
    auto key = eq == std::string_view::npos ? part : part.substr(0, eq);
    auto value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    out.emplace_back(form_decode(key), form_decode(value));
  }
  return out;
}

bool is_app_slug(std::string_view s) {
  if (s.empty() || s.size() > MAX_VALUE) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}

[[noreturn]] void poisoned() {
  std::fprintf(stderr, "%s\n", platform::POISONED);
  std::_Exit(101);
}

}  // namespace

namespace {

std::optional<Url> parse_strict(const std::string& s) {
  GError* err = nullptr;
  auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_NON_DNS);
  GUri* uri = g_uri_parse(s.c_str(), flags, &err);
  if (!uri) {
    g_clear_error(&err);
    return std::nullopt;
  }
  Url u;
  char* written = g_uri_to_string(uri);
  u.text = written ? written : s;
  g_free(written);
  u.scheme = g_uri_get_scheme(uri);
  u.host = opt(g_uri_get_host(uri));
  u.user = g_uri_get_user(uri) ? g_uri_get_user(uri) : "";
  u.password = opt(g_uri_get_password(uri));
  if (g_uri_get_port(uri) >= 0) u.port = g_uri_get_port(uri);
  u.path = g_uri_get_path(uri);
  u.query = opt(g_uri_get_query(uri));
  u.fragment = opt(g_uri_get_fragment(uri));
  g_uri_unref(uri);
  return u;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A "%" that starts no escape (not followed by two hexadecimal digits).
bool stray_percent(std::string_view s, std::size_t at) {
  return s[at] == '%' && !(at + 2 < s.size() && is_hex(s[at + 1]) && is_hex(s[at + 2]));
}

// GLib's writing of `original` with each stray "%" escaped as "%25" (and the
// scheme in lower case, characters it percent-encodes as escapes), with those
// "%" given back as they stood.
std::string restore_stray(std::string_view original, std::string_view written) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string out;
  std::size_t j = 0;
  for (std::size_t i = 0; i < original.size() && j < written.size(); ++i) {
    if (stray_percent(original, i) && written.substr(j, 3) == "%25") {
      out += '%';
      j += 3;
    } else if (lower(original[i]) == lower(written[j])) {
      out += written[j++];
    } else if (written[j] == '%' && j + 3 <= written.size()) {
      out.append(written.substr(j, 3));  // a byte GLib escaped
      j += 3;
    } else {
      return std::string(written);  // not of that shape: GLib's writing as it is
    }
  }
  out.append(written.substr(j));
  return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  std::string s(text);
  if (auto u = parse_strict(s)) return u;
  // The web's URL parser keeps a "%" that starts no escape as it stands,
  // where GLib refuses the whole URL. Escaped for GLib and given back in the
  // text, it reaches the checks of the parts, which refuse it in their words.
  std::string escaped;
  for (std::size_t i = 0; i < s.size(); ++i) escaped += stray_percent(s, i) ? std::string("%25") : std::string(1, s[i]);
  if (escaped == s) return std::nullopt;
  auto u = parse_strict(escaped);
  if (u) u->text = restore_stray(s, u->text);
  return u;
}

platform::Value to_json(const ConnectLink& link) {
  platform::Value v = platform::Value::object();
  v["app"] = link.app;
  v["org"] = link.org ? platform::Value(*link.org) : platform::Value();
  return v;
}

bool is_org_id(std::string_view text) {
  if (text.empty() || text.size() > MAX_VALUE) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-')) return false;
  return true;
}

std::string printable(std::string_view value) {
  std::string out;
  std::size_t pos = 0, n = 0;
  while (pos < value.size() && n < 40) {
    auto c = platform::text::next_scalar(value, pos);
    out += c && *c >= 32 && *c <= 126 ? static_cast<char>(*c) : '?';
    ++n;
  }
  return out;
}

std::expected<ConnectLink, std::string> parse(const Url& url) {
  if (platform::text::chars(url.text) > MAX_LINK) return std::unexpected("link too long");
  if (url.scheme != config::LINK_SCHEME) return std::unexpected(fmt::format("not a {}: link", config::LINK_SCHEME));
  if (url.host != "connect") return std::unexpected("not a connect link");
  if (!url.user.empty() || (url.password && !url.password->empty()) || url.port)
    return std::unexpected("a connect link has no user or port");
  if ((url.path != "" && url.path != "/") || url.fragment) return std::unexpected("a connect link has no path or fragment");
  std::optional<std::string> app, org;
  for (auto& [key, value] : form_pairs(url.query.value_or(""))) {
    if (key != "app" && key != "org") return std::unexpected(fmt::format("unknown parameter: {}", printable(key)));
    auto& slot = key == "app" ? app : org;
    if (slot) return std::unexpected(fmt::format("{} given twice", key));
    slot = std::move(value);
  }
  if (!app) return std::unexpected("no app");
  if (!is_app_slug(*app)) return std::unexpected(fmt::format("not an Tessel application: {}", printable(*app)));
  if (org && !is_org_id(*org)) return std::unexpected(fmt::format("not an organization id: {}", printable(*org)));
  return ConnectLink{*app, org};
}

void links_opened(dispatch::Host& host, const std::vector<Url>& urls) {
  for (const auto& url : urls) {
    auto link = parse(url);
    if (!link) {
      timeline::note(fmt::format("deep link refused: {}", link.error()));
      continue;
    }
    timeline::note(fmt::format("deep link: connect {}", link->app));
    {
      auto g = PENDING_LOCK.lock();
      if (!g) poisoned();
      PENDING_LINK = *link;
    }
    host.present("main");
    host.emit("main", "connect-link", nullptr);
  }
}

void texts_opened(dispatch::Host& host, const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    if (auto url = parse_url(text)) links_opened(host, {std::move(*url)});
    else timeline::note("deep link refused: not a URL");
  }
}

std::optional<ConnectLink> take() {
  auto g = PENDING_LOCK.lock();
  if (!g) poisoned();
  auto out = std::move(PENDING_LINK);
  PENDING_LINK.reset();
  return out;
}

}  // namespace deep_link
