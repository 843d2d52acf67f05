#pragma once
// The browser's installation on first use: a Python environment with
// Playwright and its headless Chromium in the browser's folder, made by uv or
// a Python 3 of the system, or by a pinned uv fetched and checked first.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "procs/runner.hpp"
#include "toolkit/outcome.hpp"

namespace browser {

inline constexpr std::string_view PLAYWRIGHT = "1.55.0";
inline constexpr std::string_view INSTALL_SIZE = "about 150 MB";
inline constexpr std::string_view UV_VERSION = "0.12.22";
inline constexpr unsigned INSTALL_BUDGET_S = 600, STEP_FLOOR_S = 10;

// A pinned uv release for one processor.
struct UvDownload {
  std::string address;  // https only
  std::string sha256;   // 64 lower-case hex digits
  std::string folder;   // the folder the archive unpacks to
};

// What the install uses from this computer; tests put stand-ins in its place.
struct Tools {
  std::vector<std::filesystem::path> uv_places;      // before PATH
  std::vector<std::filesystem::path> python_places;  // python3 interpreters, in order
  bool search_path = true;                           // uv on PATH after uv_places
  std::string processor;
  std::optional<UvDownload> download;  // none: no pinned uv for this processor
  std::string curl = "/usr/bin/curl", tar = "/usr/bin/tar";
};

Tools tools_here();

struct Maker {
  std::filesystem::path path;
  bool uv = false;
};

// The first usable maker: uv in its places and on PATH, else a Python 3.
std::optional<Maker> maker(const Tools& tools, const std::function<bool(const std::filesystem::path&)>& usable);

// The installed mark names this Playwright and the interpreter exists.
bool installed(const std::filesystem::path& folder);
// The approval text of the install.
std::string install_command();
std::string install_command(const Tools& tools);

// Installs once (serialised process-wide); none when installed.
std::optional<client_calls::Outcome> install(const std::filesystem::path& folder, const commands::Sink& sink);
std::optional<client_calls::Outcome> install(const Tools& tools, const std::filesystem::path& folder,
                                             const commands::Sink& sink);

// One install command, shown on the sink first.
std::optional<client_calls::Outcome> step(const std::vector<std::string>& arguments,
                                          const std::filesystem::path& folder, unsigned limit_s,
                                          const commands::Sink& sink);

std::string sha256_of(std::string_view bytes);

// The time limit of the next step once `used_s` seconds of the budget went.
unsigned step_limit(long long used_s);

}  // namespace browser
