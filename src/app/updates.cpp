/*
 * Decides whether a release from the Hub is newer than the running version and shapes the answer
 * as JSON. offer_on compares versions through parse_version and builds an Offer; to_json turns
 * that into the reply, after the caller may have set installable.
 */
#include "app/updates.hpp"

#include <charconv>

#include "platform/text.hpp"

namespace updates {

std::optional<Version> parse_version(std::string_view text) {
  auto parts = platform::text::split(platform::text::trim(text), '.');
  if (parts.size() != 3) return std::nullopt;
  Version v{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto p = parts[i];
    // A lone 0 is accepted but 01 is not; 1.2, v1.2.3 and 1.2.3-rc all give none.
    if (p.empty() || (p.size() > 1 && p[0] == '0')) return std::nullopt;
    for (char c : p)
      if (c < '0' || c > '9') return std::nullopt;
    // Parts become numbers because as text 1.10.0 would sort before 1.9.0; one too large for its
    // type gives none instead of wrapping.
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v[i]);
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  }
  return v;
}

platform::Value to_json(const Offer& o) {
  platform::Value v = platform::Value::object();
  v["current"] = o.current;
  v["version"] = o.version;
  v["notes"] = o.notes;
  v["download_url"] = o.download_url ? platform::Value(*o.download_url) : platform::Value();
  v["installable"] = o.installable;
  return v;
}

std::optional<Offer> offer_on(bool windows, std::string_view hub, std::string_view current,
                              const platform::Value& release) {
  if (!release.is_object()) return std::nullopt;
  auto version = release.find("version");
  if (version == release.end() || !version->is_string()) return std::nullopt;
  auto offered = parse_version(version->get<std::string>());
  auto running = parse_version(current);
  if (!offered || !running || !(*offered > *running)) return std::nullopt;
  while (hub.ends_with('/')) hub.remove_suffix(1);
  Offer o{std::string(current), version->get<std::string>(), "", std::nullopt, false};
  auto build = release.find(windows ? "windows" : "app");
  const platform::Value* at = nullptr;
  if (build != release.end() && build->is_object())
    if (auto p = build->find("path"); p != build->end()) at = &*p;
  if (at && at->is_string()) {
    auto path = at->get<std::string>();
    // Only a path under /downloads/ is joined to the Hub's address; two dots anywhere, even in
    // a..b, drop the link but keep the offer.
    if (platform::text::chars(path) >= 11 && path.starts_with("/downloads/") && path.find("..") == std::string::npos)
      o.download_url = std::string(hub) + path;
  }
  if (auto notes = release.find("notes"); notes != release.end() && notes->is_string()) o.notes = notes->get<std::string>();
  return o;
}

}  // namespace updates
