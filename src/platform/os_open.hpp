#pragma once
// Hand-overs to the system: the computer's name, sent with a sign-in, and
// files, folders and web addresses opened with the user's default apps.
#include <expected>
#include <filesystem>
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

// Open a web address with the default handler of its scheme; nothing, or
// "open: ..." when no app could be launched. Blocks briefly (blocking pool).
std::expected<void, std::string> open_url(const std::string& url);

// Open a file or folder with its default app; nothing, or "no app on this
// computer opens PATH".
std::expected<void, std::string> open_path(const std::filesystem::path& path);

// Show a file in the file manager (FileManager1.ShowItems on the session bus),
// else open its parent folder; nothing, or "open: ...".
std::expected<void, std::string> reveal(const std::filesystem::path& path);

}  // namespace os_open
