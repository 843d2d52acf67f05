#pragma once
// Links in the agent's answers that name files of the chat's folder: which
// file a link means, whether it may be opened, and which files of a mounted
// folder the page server may hand to a frame.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/beneath.hpp"

namespace local_links {

// Percent escapes decoded ("%zz" stays as it is); "the link is not a valid
// path" when the result is not UTF-8 or holds a NUL.
std::expected<std::string, std::string> decoded(std::string_view text);

// The path a link names (relative to `root`, absolute, file://, or under ~),
// not yet checked against the folder.
std::expected<std::filesystem::path, std::string> path_of(const std::filesystem::path& root, std::string_view link);

// The canonical path of an openable file inside the folder, or why not.
std::expected<std::filesystem::path, std::string> target(const std::filesystem::path& folder, std::string_view href);

// htm and html files.
bool is_page(const std::filesystem::path& path);

struct Asset {
  std::filesystem::path path;
  std::string content_type;
  // The file itself, opened from the folder's descriptor without following a
  // link: what is served is read from it, never from `path` again.
  std::shared_ptr<platform::beneath::Fd> file;
  std::uintmax_t size = 0;
};

// A mounted folder's file for the page server (`file` still percent-encoded).
std::expected<Asset, std::string> asset(const std::filesystem::path& root, std::string_view file);

}  // namespace local_links
