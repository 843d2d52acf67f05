#pragma once
// Docker command lines: recognised as one of the few Compose commands the
// Compose runner carries out itself, or refused. Docker never runs through the
// shell.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolkit/outcome.hpp"

namespace docker {

inline constexpr std::string_view USAGE =
    "Docker runs here only as one of: docker compose up -d [--build] [--wait] [services], docker compose down [-v], "
    "docker compose ps [-a], docker compose logs [--tail N] [services] (alone, not in a pipeline or after another "
    "command)";
inline constexpr std::string_view DETACHED =
    "docker compose up runs only detached: docker compose up -d [--build] [services]";

struct Up {
  bool build = false, wait = false, remove_orphans = false;
  std::vector<std::string> services;
  bool operator==(const Up&) const = default;
};
struct Down {
  bool remove_orphans = false, volumes = false;
  bool operator==(const Down&) const = default;
};
struct Ps {
  bool all = false;
  bool operator==(const Ps&) const = default;
};
struct Logs {
  bool timestamps = false;
  std::uint32_t tail = 200;  // 1 to 2000
  std::vector<std::string> services;
  bool operator==(const Logs&) const = default;
};
struct Info {
  bool operator==(const Info&) const = default;
};
struct Version {
  bool operator==(const Version&) const = default;
};

// An allowed Docker request.
using Asked = std::variant<Up, Down, Ps, Logs, Info, Version>;

// The line's program is neither docker nor docker-compose.
struct NotDocker {
  bool operator==(const NotDocker&) const = default;
};

using Parsed = std::variant<NotDocker, client_calls::Outcome, Asked>;

// Decides a (trimmed) command line; pure.
Parsed parse(std::string_view line);

}  // namespace docker
