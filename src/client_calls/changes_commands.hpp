#pragma once
// The user's review of a chat's changes: changes_list, changes_diff and
// changes_undo, on the chat's change journal.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "dispatch/dispatch.hpp"
#include "gate/changes.hpp"

namespace client_calls {

// The chat's journal and its folder's canonical root, or a message.
std::expected<std::pair<changes::Journal, std::filesystem::path>, std::string> journal_of(const std::string& workspace,
                                                                                         const std::string& session);

void register_change_commands(dispatch::Registry& r);

}  // namespace client_calls
