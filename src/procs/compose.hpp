#pragma once
// The Docker Compose runner: carries out an allowed Docker request.
#include <filesystem>

#include "gate/docker.hpp"
#include "procs/runner.hpp"

namespace docker {

commands::RunResult run(const std::filesystem::path& root, const std::filesystem::path& cwd, const Asked& asked,
                        unsigned timeout_s, const commands::Launcher& launcher, const commands::Sink& sink);

}  // namespace docker
