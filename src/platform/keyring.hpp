#pragma once
// The keyring: generic secrets kept by the Secret Service (libsecret), found by
// the two attributes `service` and `account`. No session bus or no keyring
// daemon is an error of this layer like any other keyring failure, and so is
// a keyring that does not answer within 10 s ("no answer within 10 s"). Every
// call blocks: run it on the blocking pool.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform::keyring {

// The secret of the item, or none when there is no such item.
std::expected<std::optional<std::string>, std::string> read(std::string_view service, std::string_view account);

// Creates or replaces the item.
std::expected<void, std::string> write(std::string_view service, std::string_view account, std::string_view label,
                                       std::string_view secret);

// Deletes the item; a missing item is no error.
std::expected<void, std::string> remove(std::string_view service, std::string_view account);

}  // namespace platform::keyring
