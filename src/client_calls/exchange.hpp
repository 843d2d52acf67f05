#pragma once
// Files between the chat on the Hub and the chat's folder: the folder packed
// and uploaded to the chat, a chat zip unpacked into a folder the user chose,
// and one chat file saved into the folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "dispatch/dispatch.hpp"
#include "platform/json.hpp"
#include "gate/changes.hpp"
#include "toolkit/outcome.hpp"

namespace client_calls::exchange {

inline constexpr std::uint64_t IMPORT_LIMIT = 4294967296ULL;
inline constexpr std::uint64_t CHAT_FILE_LIMIT = 26214400ULL;

// "uploaded {done, rounded down} of {total, rounded up} MB\n".
std::string upload_line(std::uint64_t done, std::uint64_t total);

// workspace.pack ("preview") and workspace.export ("export").
Outcome export_to_session(const std::filesystem::path& folder, const std::string& session_id,
                          const platform::Value& args, std::string_view purpose, const dispatch::ChannelPtr& output);
// workspace.import, into `dest` (empty: none chosen).
Outcome import_from_session(const std::string& session_id, const platform::Value& args, const std::string& dest);
// fs.save of a chat file.
Outcome save_from_session(const std::filesystem::path& folder, const std::string& session_id,
                          const platform::Value& args, changes::Journal* journal = nullptr);

}  // namespace client_calls::exchange
