#include "tessel/hosts.hpp"

#include <glib.h>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "platform/try.hpp"

namespace tessel_hosts {

std::expected<deep_link::Url, std::string> parse(std::string_view text) {
  std::string s(text);
  GError* err = nullptr;
  auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD);
  GUri* uri = g_uri_parse(s.c_str(), flags, &err);
  if (!uri) {
    std::string message = err ? err->message : "invalid URL";
    g_clear_error(&err);
    return std::unexpected(message);
  }
  g_uri_unref(uri);
  auto url = deep_link::parse_url(s);
  if (!url) return std::unexpected(std::string("invalid URL"));
  // Host names compare in lower case, as the web does.
  if (url->host) *url->host = platform::text::ascii_lower(*url->host);
  url->scheme = platform::text::ascii_lower(url->scheme);
  return *url;
}

bool under(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool at_or_under(std::string_view host, std::string_view domain) { return host == domain || under(host, domain); }

std::expected<std::string, std::string> tessel_url(std::string_view path) {
  auto refused = [&] { return std::unexpected(fmt::format("not an Tessel path: {}", path)); };
  if (path.empty() || !path.starts_with('/') || path.starts_with("//")) return refused();
  std::string text = fmt::format("https://{}{}", APP_HOST, path);
  auto url = TRY(parse(text));
  if (url.host != APP_HOST) return refused();
  return url.text;
}

std::expected<std::string, std::string> login_url(std::string_view text) {
  auto url = TRY(parse(text));
  if (url.scheme != "https" || url.host != LOGIN_HOST)
    return std::unexpected(fmt::format("not a Vantorel login page: {}", url.text));
  return url.text;
}

bool is_google_accounts(std::string_view host) {
  std::string prefix = fmt::format("{}.", GOOGLE_ACCOUNTS_PREFIX);
  if (!host.starts_with(prefix)) return false;
  auto labels = platform::text::split(host.substr(prefix.size()), '.');
  auto two_letters = [](std::string_view l) {
    return l.size() == 2 && l[0] >= 'a' && l[0] <= 'z' && l[1] >= 'a' && l[1] <= 'z';
  };
  if (labels.size() == 1) return two_letters(labels[0]) || labels[0] == "com";
  if (labels.size() == 2) return (labels[0] == "co" || labels[0] == "com") && two_letters(labels[1]);
  return false;
}

bool is_composio(std::string_view host) { return at_or_under(host, PROVIDER); }

bool stays_in_window(std::string_view text) {
  auto url = parse(text);
  if (!url) return false;
  if (url->scheme == "about") return true;
  if (url->scheme != "https" || !url->host) return false;
  const std::string& h = *url->host;
  return at_or_under(h, DOMAIN) || under(h, IDENTITY_1) || under(h, IDENTITY_2) || is_google_accounts(h) ||
         h == YOUTUBE_ACCOUNTS || is_composio(h) || h == MICROSOFT_1 || h == MICROSOFT_2;
}

bool popup_may_visit(std::string_view text) {
  auto url = parse(text);
  return url && (url->scheme == "https" || url->scheme == "about");
}

bool sent_to_tessel(std::string_view domain) {
  while (domain.starts_with('.')) domain.remove_prefix(1);
  return domain == DOMAIN || domain == APP_HOST;
}

}  // namespace tessel_hosts
