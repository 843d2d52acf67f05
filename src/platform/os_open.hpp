#pragma once
// Hand-overs to the system: web addresses to the default browser, and the
// computer's name, sent with a sign-in.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace os_open {

// The computer's pretty name (PRETTY_HOSTNAME of /etc/machine-info, as
// hostnamectl shows it), else the host name; white space trimmed, at most 60
// characters, "computer" when nothing usable is left. Never fails.
std::string device_name();

// The same from given sources (tests): the text of machine-info, the host name.
std::string device_name_from(const std::optional<std::string>& machine_info, const std::optional<std::string>& hostname);

// The value of PRETTY_HOSTNAME in a machine-info text (shell-style quoting).
std::optional<std::string> pretty_hostname(std::string_view machine_info);

// Hands an address to the system's default handler of its scheme (gio).
// Blocks: run it on the blocking pool.
std::expected<void, std::string> open_url(const std::string& url);

}  // namespace os_open
