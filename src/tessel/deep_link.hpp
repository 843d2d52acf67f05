#pragma once
// pellora://connect links: a strict parser, the one pending link waiting for
// the web UI, and the hand-over of links the shell received.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/dispatch.hpp"

namespace deep_link {

// A URL as the shell's URL parser splits it; values stay percent-encoded.
struct Url {
  std::string text;  // the parsed URL written out again
  std::string scheme;
  std::optional<std::string> host;
  std::string user;
  std::optional<std::string> password;
  std::optional<int> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// None when the text is not an absolute URL.
std::optional<Url> parse_url(std::string_view text);

struct ConnectLink {
  std::string app;
  std::optional<std::string> org;
  bool operator==(const ConnectLink&) const = default;
};

platform::Value to_json(const ConnectLink& link);

std::expected<ConnectLink, std::string> parse(const Url& url);
bool is_org_id(std::string_view text);
// The first 40 characters, each outside printable ASCII shown as "?".
std::string printable(std::string_view value);

// Hands links to the web UI in order: refused ones are noted in the launch
// timeline, the last good one waits as the pending link (a newer one replaces
// it), and window "main" is brought forward and told with the event
// "connect-link".
void links_opened(dispatch::Host& host, const std::vector<Url>& urls);

// A delivery of link texts from the desktop, in order: each text that is not a
// URL is refused on its own ("deep link refused: not a URL"), the others go
// through links_opened.
void texts_opened(dispatch::Host& host, const std::vector<std::string>& texts);

// Takes the pending link out (none afterwards).
std::optional<ConnectLink> take();

}  // namespace deep_link
