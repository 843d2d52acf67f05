#pragma once
// The routes whose tools come with later versions of the app: each has one
// place here, answering the failed outcome NOT_YET until its tool replaces it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/json.hpp"
#include "client_calls/run_in.hpp"
#include "toolkit/outcome.hpp"

namespace client_calls::pending {

// workspace.pack and workspace.export.
Outcome folder_export(std::string_view kind, const platform::Value& args);
// workspace.import.
Outcome folder_import(const platform::Value& args);
// fs.save of a link (a `url` or `ticket` member).
Outcome link_download(const platform::Value& args);
// fs.save of a chat file.
Outcome chat_file_save(const platform::Value& args);

}  // namespace client_calls::pending
