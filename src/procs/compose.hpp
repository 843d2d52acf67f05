#pragma once
// The Docker Compose runner: carries out an allowed Docker request with the
// docker program itself (never through a shell), checks the resolved compose
// configuration before `up` and gives `up` that checked configuration, and
// offers the published ports as previews.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gate/docker.hpp"
#include "platform/json.hpp"
#include "platform/words.hpp"
#include "procs/runner.hpp"

namespace docker {

using Home = std::optional<std::string>;  // HOME, none when unset or empty

inline constexpr std::string_view NOT_HERE = "Pellora runs Docker's commands only on macOS for now: run it in a terminal";

// Where the docker program is looked for, in order; "~/" places only with a home.
std::vector<std::filesystem::path> docker_dirs(const Home& home);
// The first place holding a regular file "docker".
std::optional<std::filesystem::path> find_docker(const std::vector<std::filesystem::path>& places);

// The first of the compose file names that is a regular file in `cwd`.
std::optional<std::filesystem::path> compose_file(const std::filesystem::path& cwd);
// The project name derived from the working folder's last component.
std::string project_name(const std::filesystem::path& cwd);

// PATH for Docker's processes.
std::string docker_path(const std::filesystem::path& docker, const Home& home);
// The docker program in `cwd` with a clean, fixed environment.
commands::Command plain(const std::filesystem::path& docker, const std::filesystem::path& cwd, const Home& home);
// plain, then compose -f FILE -p NAME --project-directory DIR.
commands::Command base(const std::filesystem::path& docker, const std::filesystem::path& cwd,
                       const std::filesystem::path& compose_file, const Home& home);

// Preview entries ({service, url}) from `compose ps --format json` output.
platform::Value preview_of(std::string_view text);
// The preview entries of the running project; empty when ps can't start.
platform::Value published(const std::filesystem::path& docker, const std::filesystem::path& cwd,
                          const std::filesystem::path& compose_file, const Home& home);

// The run's result object; `preview` added only when given.
platform::Value finish(const commands::Streamed& ran, const std::optional<platform::Value>& preview);

commands::RunResult run(const std::filesystem::path& root, const std::filesystem::path& cwd, const Asked& asked,
                        unsigned timeout_s, const commands::Launcher& launcher, const commands::Sink& sink);
// run with the places searched for docker given (tests point it at a stand-in).
commands::RunResult run_with_places(const std::vector<std::filesystem::path>& places,
                                    const std::filesystem::path& root, const std::filesystem::path& cwd,
                                    const Asked& asked, unsigned timeout_s, const commands::Launcher& launcher,
                                    const commands::Sink& sink);

}  // namespace docker
