#pragma once
// Hand-overs to the system. Here: the computer's name, sent with a sign-in.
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

}  // namespace os_open
