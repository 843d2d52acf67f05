#include "platform/os_open.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <climits>

#include "platform/files.hpp"
#include "platform/runtime.hpp"
#include "platform/text.hpp"
#include "platform/words.hpp"

namespace os_open {
namespace {

constexpr std::size_t NAME_CHARS = 60;

// A usable name: valid UTF-8, trimmed, cut to its first 60 characters.
std::optional<std::string> usable(const std::optional<std::string>& raw) {
  if (!raw || !platform::text::is_utf8(*raw)) return std::nullopt;
  auto t = platform::text::first_chars(platform::text::trim(*raw), NAME_CHARS);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// One shell-style word: quotes removed, backslash escapes kept as their character.
std::string unquote(std::string_view v) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else out += c;
    } else if (c == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (quote == '"') {
      if (c == '"') quote = 0;
      else out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' && (i == 0 || v[i - 1] == ' ' || v[i - 1] == '\t')) {
      break;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> pretty_hostname(std::string_view text) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = std::min(text.find('\n', start), text.size());
    auto line = platform::text::trim_start(text.substr(start, end - start));
    if (line.starts_with("PRETTY_HOSTNAME=")) found = unquote(line.substr(16));
    start = end + 1;
  }
  return found;
}

std::string device_name_from(const std::optional<std::string>& machine_info, const std::optional<std::string>& hostname) {
  if (machine_info)
    if (auto name = usable(pretty_hostname(*machine_info))) return *name;
  if (auto name = usable(hostname)) return *name;
  return std::string(platform::words::here("Mac"));
}

std::string device_name() {
  std::optional<std::string> info, host;
  if (auto text = platform::files::read_small("/etc/machine-info", 65536, true)) info = *text;
  char buf[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(buf, sizeof buf - 1) == 0) host = std::string(buf);
  return device_name_from(info, host);
}

std::expected<void, std::string> open_url(const std::string& url) {
  platform::runtime::may_block("opening an address in the system");
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return {};
  std::string message = err ? err->message : "no application opens it";
  g_clear_error(&err);
  return std::unexpected(message);
}

}  // namespace os_open
