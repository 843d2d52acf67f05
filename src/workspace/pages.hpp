#pragma once
// The page server of the private page scheme: chat files kept in memory and
// files of mounted folders, shown in the chat's side panel. Both tables are
// small, in memory and live as long as the process.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pages {

struct Request {
  std::string method;
  std::string uri;
  std::string body;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Kept pages larger than this are refused by the caller.
inline constexpr std::size_t MAX_KEPT = 10 * 1024 * 1024;

// Every byte but ASCII letters, digits and -._~ as %XX (upper-case hex).
std::string escaped(std::string_view segment);

// Keeps a page's bytes (the table holds the 8 newest) and answers its URL.
std::string keep(std::string bytes);

// Mounts a folder (or finds its mount, which moves to the newest) and answers
// the URL of `file`, its "/"-separated path relative to the folder.
std::string mount(const std::filesystem::path& folder, std::string_view file);

// Answers a request of the scheme; every refusal is not_found().
Response serve(const Request& request);

Response not_found();

}  // namespace pages
