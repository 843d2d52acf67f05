#pragma once
// The Hub client: a base URL and a bearer token. Every command that needs the
// Hub builds its own and drops it at its end; nothing is pooled between them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dispatch/dispatch.hpp"
#include "hub/errors.hpp"
#include "hub/http.hpp"
#include "platform/json.hpp"

namespace hub {

class HubClient {
 public:
  // Trailing "/" are removed from the base; the URL is not checked here.
  HubClient(std::string base, std::string token);

  const std::string& base() const { return base_; }
  const std::string& token() const { return token_; }

  // One JSON call: the answer's JSON (null for an empty or blank body).
  std::expected<platform::Value, HubError> request(std::string_view method, std::string_view path,
                                                   const platform::Value* body = nullptr) const;

  // The content of a chat file (GET /files/{id}/content, the id one segment).
  std::expected<std::string, HubError> download_file(std::string_view file_id) const;
  // The same streamed into a new file at `target`, refused over `limit` bytes;
  // on any failure the file is removed again.
  std::expected<void, HubError> download_file_to(std::string_view file_id, const std::filesystem::path& target,
                                                 std::uint64_t limit) const;

  // (bytes sent or held, total bytes)
  using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

  // A chat file from these bytes (POST /files, a multipart form), at most
  // UPLOAD_LIMIT; progress once per 64 KiB piece curl takes.
  std::expected<platform::Value, HubError> upload_file(std::string_view session_id, std::string_view name,
                                                       std::string bytes, const Progress& progress) const;

  // A zip file into a chat through the Hub's resumable uploads, or in one
  // request from a Hub without them; the chat file the Hub made.
  std::expected<platform::Value, HubError> upload_workspace_zip_file(std::string_view session_id, std::string_view name,
                                                                     const std::filesystem::path& path,
                                                                     std::string_view purpose,
                                                                     const Progress& progress) const;

  // One organization skill package at a version: the served version and
  // digest headers (trimmed; empty when missing or not visible ASCII) and the
  // body, refused past `max_bytes` whether declared or found while reading.
  struct Package {
    std::string version, sha256, body;
  };
  std::expected<Package, HubError> skill_package(std::string_view handle, std::string_view version,
                                                 std::uint64_t max_bytes) const;

  // A local skill proposed to the organization: the archive and the proposal
  // as one multipart POST to /skills/proposals; the Hub's JSON.
  std::expected<platform::Value, HubError> propose_skill(const platform::Value& proposal,
                                                         std::string archive) const;

  // The base reaches a Hub (/health, no token) that accepts the token (/sessions).
  std::expected<void, HubError> verify() const;

 private:
  std::string base_;
  std::string token_;
};

inline constexpr std::uint64_t UPLOAD_LIMIT = 26214400;  // 25 MiB
inline constexpr std::size_t UPLOAD_PIECE = 65536;
inline constexpr std::uint64_t DEFAULT_CHUNK = 8388608;   // 8 MiB
inline constexpr std::uint64_t MAX_CHUNK = 67108864;      // 64 MiB, whatever the Hub asks
inline constexpr int ZIP_RETRIES = 5;

// Bytes as mebibytes with one decimal ("28.6").
std::string mib_text(std::uint64_t bytes);

using Outcome = std::expected<std::unique_ptr<http::Answer>, std::string>;

// Every Hub answer passes here: a 2xx answer comes back with its body unread.
std::expected<std::unique_ptr<http::Answer>, HubError> check(Outcome outcome);

// The whole body of a checked answer as JSON, members sorted; a failed read or
// a text that is not JSON is a stream error. With `blank_is_null` an empty or
// blank body is null.
std::expected<platform::Value, HubError> read_json(http::Answer& answer, bool blank_is_null);

// The methods a relayed request may use.
std::expected<std::string, HubError> relay_method(std::string_view method);
// A Hub path joined onto the base, refused when it could leave the Hub.
std::expected<std::string, HubError> relay_url(std::string_view base, std::string_view path);

// The client of a command, from the saved settings and the keyring token.
std::expected<HubClient, std::string> client();

// The upload of a local file as a chat file (upload_file and the save
// folder's upload): checks and reads it, then sends it with one {sent, total}
// message per piece on `progress`. The Hub's answer, or the error text.
std::expected<platform::Value, std::string> upload_local(const std::string& session_id,
                                                         const std::filesystem::path& path,
                                                         const std::shared_ptr<dispatch::Channel>& progress);

// The name a local file goes to the Hub under: its last component when that
// is UTF-8, else "file".
std::string upload_name(const std::filesystem::path& path);

// The header pair of a bearer token.
std::pair<std::string, std::string> bearer(const std::string& token);

}  // namespace hub
