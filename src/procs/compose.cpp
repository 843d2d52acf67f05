#include "procs/compose.hpp"

namespace docker {

// Compose runs come with the Compose runner; until then an allowed request is
// answered plainly instead of reaching a shell.
commands::RunResult run(const std::filesystem::path&, const std::filesystem::path&, const Asked&, unsigned,
                        const commands::Launcher& launcher, const commands::Sink&) {
  if (auto* u = std::get_if<commands::Launcher::Unavailable>(&launcher.form))
    return std::unexpected(client_calls::refused(u->message));
  return std::unexpected(client_calls::failed("Docker Compose commands can't run in this build yet"));
}

}  // namespace docker
