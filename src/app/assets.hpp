#pragma once
// The embedded web UI: a table of Brotli-compressed files built from the UI's
// output, answered to the main window from memory.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

// The decompressed bytes of one entry ("/index.html", "/app-logos/slack.svg").
std::optional<std::string> lookup(std::string_view key);
bool contains(std::string_view key);
std::size_t count();
// Global script hashes followed by the page's own ("'sha256-...'" form).
std::vector<std::string> policy_hashes(std::string_view page);

// The page security policy sent with an HTML page.
std::string content_security_policy(std::string_view page);

struct Served {
  std::string key;           // the entry served
  std::string content_type;  // "text/html", "text/javascript", ...
  std::string body;
  std::optional<std::string> csp;  // for HTML answers
};

// The entry page of a build whose table holds no UI.
inline constexpr std::string_view NO_UI_PAGE =
    "<!doctype html><title>Pellora</title><p>The web UI was not built into this program "
    "(it was built with PELLORA_EMBED_UI=OFF).</p>\n";

// Answers one request path of the main window (percent-decoded here, with the
// .html, /index.html and single-page fallbacks; a table without an entry page
// answers NO_UI_PAGE).
Served serve(std::string_view url_path);

}  // namespace assets
