#pragma once
// Reads the person's connections from the platform's own pages with the
// platform window's session: the new and old layouts and the statuses.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "tessel/webview.hpp"

namespace tessel_connections {

inline constexpr std::string_view SIGNED_OUT = "tessel_signed_out";
inline constexpr std::string_view UNAVAILABLE = "tessel_connections_unavailable";
inline constexpr std::string_view CONTENT_PAGE = "/vantorel_plus/unified_tools/content?tab=agent_apps";
inline constexpr std::string_view OLD_PAGE = "/vantorel_plus/connections";
inline constexpr std::string_view STATUSES = "/vantorel_plus/settings/integrations/batch_connection_status";

// A fetched page: the final URL and the body, or the error's text.
struct Page {
  std::string url, body;
};
using Fetched = std::expected<Page, std::string>;

std::optional<std::string> switch_link(std::string_view html, std::string_view org);

struct Checked {
  std::vector<std::string> notes;
  std::expected<platform::Value, std::string> answer;
};
Checked pages_from(const Fetched& agent_apps, const Fetched& connections, const Fetched& statuses);

// The command's body. Blocks: runs on the blocking pool.
std::expected<platform::Value, std::string> connections_page(const std::optional<std::string>& org);

}  // namespace tessel_connections
