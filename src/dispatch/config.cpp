#include "dispatch/config.hpp"

#include <glib.h>

#include "dispatch/dispatch.hpp"

namespace config {

Manifest app_manifest() {
  Manifest m;
  for (auto name : dispatch::command_names()) {
    m.permissions.push_back({dispatch::allow_permission(name), std::string(name), true});
    m.permissions.push_back({dispatch::deny_permission(name), std::string(name), false});
  }
  return m;
}

Capability main_capability(const Manifest& manifest) {
  Capability c;
  c.windows = {"main"};
  c.origins = {std::string(APP_ORIGIN)};
  for (const auto& p : manifest.permissions)
    if (p.allow) c.commands.insert(p.command);
  return c;
}

Icon default_window_icon() {
  // The accent #ff5a50; the disc's edge is smoothed by covering each pixel
  // with 4 x 4 samples.
  constexpr std::uint8_t R = 0xff, G = 0x5a, B = 0x50;
  constexpr int SAMPLES = 4;
  constexpr double CENTRE = ICON_SIZE / 2.0, RADIUS = ICON_SIZE / 2.0 - 1;
  Icon icon;
  icon.rgba.reserve(static_cast<std::size_t>(ICON_SIZE) * ICON_SIZE * 4);
  for (int y = 0; y < ICON_SIZE; ++y)
    for (int x = 0; x < ICON_SIZE; ++x) {
      int inside = 0;
      for (int sy = 0; sy < SAMPLES; ++sy)
        for (int sx = 0; sx < SAMPLES; ++sx) {
          double dx = x + (sx + 0.5) / SAMPLES - CENTRE, dy = y + (sy + 0.5) / SAMPLES - CENTRE;
          if (dx * dx + dy * dy <= RADIUS * RADIUS) ++inside;
        }
      auto alpha = static_cast<std::uint8_t>((inside * 255 + SAMPLES * SAMPLES / 2) / (SAMPLES * SAMPLES));
      icon.rgba.insert(icon.rgba.end(), {R, G, B, alpha});
    }
  return icon;
}

Context make_context() {
  Context ctx;
  ctx.identity.version = PELLORA_VERSION;
  ctx.icon = default_window_icon();
  ctx.link_schemes = {std::string(LINK_SCHEME)};
  ctx.manifest = app_manifest();
  ctx.capability = main_capability(ctx.manifest);
  return ctx;
}

bool caller_allowed(const Capability& cap, const Caller& caller) {
  return caller.top_frame && cap.windows.contains(caller.window) && cap.origins.contains(caller.origin);
}

bool allowed(const Capability& cap, const Caller& caller, std::string_view command) {
  return caller_allowed(cap, caller) && cap.commands.contains(std::string(command));
}

std::string origin_of(std::string_view url) {
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return "";
  std::string out;
  if (const char* host = g_uri_get_host(uri); host && *host) {
    out = std::string(g_uri_get_scheme(uri)) + "://" + host;
    // Two appends: GCC 12 warns falsely (-Wrestrict) on ":" + string at -O3.
    if (g_uri_get_port(uri) >= 0) (out += ':') += std::to_string(g_uri_get_port(uri));
  }
  g_uri_unref(uri);
  return out;
}

}  // namespace config
