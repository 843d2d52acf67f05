/*
 * Works out a name for this computer and hands files, folders and addresses to the desktop through
 * GIO. Paths become file URIs first, so files and web addresses share one launch call. Showing a
 * file first asks the file manager over the session bus and launches the parent folder if that
 * fails. The name comes from the machine-info text, then the host name, then a fixed word, moving
 * on whenever a source leaves nothing usable. The calls that open or show something block, so they
 * belong on the blocking pool.
 */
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
    // Tested before the backslash: inside single quotes a backslash is an ordinary character.
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else out += c;
    } else if (c == '\\' && i + 1 < v.size()) {
      // A backslash that ends the text has nothing to escape and is kept as itself further down.
      out += v[++i];
    } else if (quote == '"') {
      if (c == '"') quote = 0;
      else out += c;
    } else if (c == '"' || c == '\'') {
      // A # starts a comment only at the start or after a blank: a#b stays whole, while a #b gives
      // "a " with its blank, which usable() trims.
      quote = c;
    } else if (c == '#' && (i == 0 || v[i - 1] == ' ' || v[i - 1] == '\t')) {
      break;
    } else {
      out += c;
    }
  }
  return out;
}

// The message of a GError, freed.
std::string take(GError* error) {
  // Copied before the error is freed, since the message belongs to it.
  std::string text = error && error->message ? error->message : "failed";
  if (error) g_error_free(error);
  return text;
}

std::expected<void, std::string> launch(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::unexpected(take(error));
  return {};
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string out(uri);
  g_free(uri);
  g_object_unref(file);
  return out;
}

// A file manager that is not running is not started for this: a missing one
// answers at once and the parent folder is opened instead.
constexpr int SHOW_ITEMS_TIMEOUT_MS = 5000;

bool show_items(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // The ^as format reads the array up to its null entry; the last s is an empty startup id.
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, SHOW_ITEMS_TIMEOUT_MS,
      nullptr, &error);
  // Drops only this call's reference; the session connection is shared within the process.
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

std::expected<void, std::string> open_url(const std::string& url) {
  platform::runtime::may_block("opening an address");
  if (auto done = launch(url); !done) return std::unexpected("open: " + done.error());
  return {};
}

std::expected<void, std::string> open_path(const std::filesystem::path& path) {
  platform::runtime::may_block("opening a file");
  if (!launch(file_uri(path)))
    return std::unexpected(std::string(platform::words::here("no app on this Mac opens")) + " " + path.string());
  return {};
}

std::expected<void, std::string> reveal(const std::filesystem::path& path) {
  platform::runtime::may_block("showing a file");
  std::error_code ec;
  // Made absolute because a bare a.txt has an empty parent path, leaving the fallback no folder to
  // open.
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  if (show_items(file_uri(absolute))) return {};
  if (auto done = launch(file_uri(absolute.parent_path())); !done) return std::unexpected("open: " + done.error());
  return {};
}

std::optional<std::string> pretty_hostname(std::string_view text) {
  std::optional<std::string> found;
  std::size_t start = 0;
  // With "A\nB" start goes 0, 2, 4 and stops past size 3, so a last line without a newline is read
  // too.
  while (start <= text.size()) {
    auto end = std::min(text.find('\n', start), text.size());
    auto line = platform::text::trim_start(text.substr(start, end - start));
    // The last assignment wins, even an empty one; 16 is the length of the prefix.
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
  // Zeroed and offered one byte short, so a truncated host name still ends in a null.
  char buf[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(buf, sizeof buf - 1) == 0) host = std::string(buf);
  return device_name_from(info, host);
}

}  // namespace os_open
