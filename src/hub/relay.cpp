/*
 * Forwards one REST call from the UI to the Hub and hands back its JSON, turning each failure into
 * the error object the UI expects. The refusal check comes before a client is built, so a refused
 * path causes no traffic.
 */
#include "hub/relay.hpp"

#include <fmt/format.h>

#include "platform/timeline.hpp"
#include "hub/client.hpp"
#include "platform/os_open.hpp"

namespace hub::relay {

std::expected<platform::Value, platform::Value> hub_request(const std::string& method, const std::string& path,
                                                            const platform::Value* body,
                                                            const std::optional<std::string>& hub_url) {
  // A missing mark yields npos, the largest value, so min picks whichever mark comes first, or the
  // whole path.
  std::string part = path.substr(0, std::min(path.find('?'), path.find('#')));
  std::string trimmed = part;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  // Compared without query and trailing slashes, so "/auth/refresh/?x=1" is refused too.
  if (trimmed == "/auth/refresh")
    return std::unexpected(
        HubError::refused(fmt::format("{} is not relayed: refresh_token rotates the token", path)).to_json());

  // Declared outside the branch because `body` may point to it until the request is done.
  platform::Value device_body;
  if (path == "/auth/login/start" && !body) {
    device_body = platform::sorted(platform::Sorted{{"device", os_open::device_name()}});
    body = &device_body;
  }

  // Labelled with `part`, which keeps query values out of the timeline.
  timeline::Span span(fmt::format("{} {}", method, part));
  auto built = hub_url ? std::expected<HubClient, std::string>(HubClient(*hub_url, "")) : client();
  if (!built) {
    std::move(span).end("not configured");
    return std::unexpected(HubError::setup(built.error()).to_json());
  }
  auto answer = built->request(method, path, body);
  std::move(span).end(answer ? "ok" : "error");
  if (!answer) return std::unexpected(answer.error().to_json());
  return *answer;
}

}  // namespace hub::relay
