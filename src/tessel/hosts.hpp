#pragma once
// The platform's addresses and the tests made on them: which pages stay in the
// platform window, which a pop-up may visit, which cookies belong to the
// platform.
#include <expected>
#include <string>
#include <string_view>

#include "tessel/deep_link.hpp"

namespace tessel_hosts {

inline constexpr std::string_view APP_HOST = "tessel.vantorel.com";  // every platform page
inline constexpr std::string_view DOMAIN = "vantorel.com";           // its parent domain
inline constexpr std::string_view LOGIN_HOST = "login.vantorel.com"; // the maker's sign-in pages
inline constexpr std::string_view IDENTITY_1 = "workos.com";         // the identity provider
inline constexpr std::string_view IDENTITY_2 = "authkit.app";
inline constexpr std::string_view PROVIDER = "composio.dev";         // app connections
inline constexpr std::string_view GOOGLE_ACCOUNTS_PREFIX = "accounts.google";
inline constexpr std::string_view YOUTUBE_ACCOUNTS = "accounts.youtube.com";
inline constexpr std::string_view MICROSOFT_1 = "login.microsoftonline.com";
inline constexpr std::string_view MICROSOFT_2 = "login.live.com";

inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Safari/605.1.15";

// The URL parser's own message on failure.
std::expected<deep_link::Url, std::string> parse(std::string_view text);

// `host` is `domain` or ends with "." followed by it.
bool at_or_under(std::string_view host, std::string_view domain);
// `host` ends with "." followed by `domain`.
bool under(std::string_view host, std::string_view domain);

std::expected<std::string, std::string> tessel_url(std::string_view path);
std::expected<std::string, std::string> login_url(std::string_view text);

bool stays_in_window(std::string_view url);
bool popup_may_visit(std::string_view url);
bool is_google_accounts(std::string_view host);
bool is_composio(std::string_view host);
bool sent_to_tessel(std::string_view cookie_domain);

}  // namespace tessel_hosts
