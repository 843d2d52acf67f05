/*
 * Wraps a libcurl URL handle and reduces a parsed URL to a comparable origin. parse fills the
 * handle, part copies single pieces out of it, and origin builds on part.
 */
#include "hub/url.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/text.hpp"

namespace hub {

Url::Url() : u_(curl_url()) {}
Url::~Url() { curl_url_cleanup(u_); }

CURLUcode Url::parse(const std::string& text) {
  return curl_url_set(u_, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
}

std::optional<std::string> Url::part(CURLUPart p, unsigned flags) const {
  char* s = nullptr;
  if (curl_url_get(u_, p, &s, flags) != CURLUE_OK || !s) return std::nullopt;
  // Copied first, since libcurl allocated the string and it must go back through curl_free.
  std::string out(s);
  curl_free(s);
  return out;
}

std::optional<Origin> Url::origin() const {
  auto scheme = part(CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  auto s = platform::text::ascii_lower(*scheme);
  constexpr std::array<std::string_view, 5> with_origin = {"http", "https", "ws", "wss", "ftp"};
  if (std::find(with_origin.begin(), with_origin.end(), s) == with_origin.end()) return std::nullopt;
  auto host = part(CURLUPART_HOST);
  // With the default port filled in, an https URL without a port equals one naming 443.
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host) return std::nullopt;
  return Origin{s, platform::text::ascii_lower(*host), port.value_or("")};
}

}  // namespace hub
