#pragma once
// The sandbox of a command run: one description of what the run may reach,
// written out both as the profile text and as the bubblewrap arguments that
// enforce it here, plus the secret paths it keeps out.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gate/secret_files.hpp"

namespace commands {

// What one run's sandbox is built from.
struct SandboxInputs {
  std::filesystem::path folder;                  // the chat's canonical folder root
  std::optional<std::filesystem::path> home;     // canonical HOME
  std::optional<std::filesystem::path> temp;     // canonical TMPDIR, else /tmp
  std::vector<std::filesystem::path> kept_out;   // empty for an approved run
  bool approved = false;
  std::optional<std::filesystem::path> agent;    // canonical SSH_AUTH_SOCK
  // Sockets of the user's session that reach the keyring or sign-ins (the
  // D-Bus session bus, keyring and agent sockets), and Docker's sockets.
  std::vector<std::filesystem::path> session_sockets;
  std::vector<std::filesystem::path> docker_sockets;
  // This folder's own temporary folder in the user's cache, seen as /tmp.
  std::optional<std::filesystem::path> private_temp;
};

struct Guarded {
  std::filesystem::path path;
  bool tree = false;  // the folder and everything below it, else the one file
};

// The one description of a run's sandbox; both writers read only this.
struct Confinement {
  std::filesystem::path folder;
  std::filesystem::path git_dir;                     // the folder's .git, pinned in place
  std::filesystem::path settings_dir;                // the folder's .pellora, pinned in place
  std::filesystem::path git_modules;                 // submodules' git folders: theirs guarded alike
  std::vector<std::filesystem::path> writable;       // in order; some may not exist here
  std::vector<Guarded> git_guard;                    // unwritable git hooks, config, info, common-folder links
  std::vector<Guarded> settings_guard;               // unwritable settings files of the folder
  std::vector<std::filesystem::path> hidden;         // neither readable nor writable
  std::vector<std::filesystem::path> kept_out;       // contents unreadable
  bool approved = false;
  std::optional<std::filesystem::path> agent;        // blocked unless approved
  std::vector<std::filesystem::path> session_sockets;  // blocked unless approved
  std::vector<std::filesystem::path> docker_sockets;   // always blocked
  // Where given, the run's /tmp (and TMPDIR): the host's /tmp and temporary
  // folder are out of reach, the home stays readable where it lies below /tmp.
  std::optional<std::filesystem::path> private_temp;
  std::optional<std::filesystem::path> temp;
  std::optional<std::filesystem::path> home;
};

Confinement confine(const SandboxInputs& in);

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The inputs of a run's sandbox for `folder`, read from the environment
// (HOME, TMPDIR, SSH_AUTH_SOCK, the session bus and runtime folders, the
// cache folder that holds each folder's temporary folder).
SandboxInputs gather(const std::filesystem::path& folder, bool approved, const std::vector<std::string>& open,
                     const EnvLookup& env);

// The environment variables that lead to the session's keyring, agents and
// Docker, unset for a run the user did not approve.
// The displays, terminal multiplexers and session buses go too: each one
// reaches the keyring or types into the user's other programs.
inline constexpr std::string_view SESSION_VARIABLES[] = {
    "SSH_AUTH_SOCK", "DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE",
    "GNOME_KEYRING_CONTROL", "GPG_AGENT_INFO", "DOCKER_HOST", "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
    "TMUX", "STY", "XDG_RUNTIME_DIR"};

// A double-quoted profile string: backslashes doubled, quotes escaped.
std::string sbpl_string(std::string_view text);

std::string profile(const Confinement& c);
std::string profile(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home,
                    const std::optional<std::filesystem::path>& temp,
                    const std::vector<std::filesystem::path>& kept_out, bool approved,
                    const std::optional<std::filesystem::path>& agent);

// An open descriptor that the sandbox program reads (and that closes with its
// last holder).
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct BwrapArgs {
  std::vector<std::string> args;                    // before "--" and the shell
  std::vector<std::shared_ptr<OwnedFd>> fds;        // empty-data descriptors named in args
};

// Makes, where absent, what the bubblewrap arguments pin: the folders git
// itself makes in a repository (hooks, info) and the folder's settings folder.
// Only folders: nothing is made that the program or git would read as a file.
void prepare(const Confinement& c);

// The bubblewrap arguments enforcing the same rules; paths that do not exist
// are left out (bubblewrap would create them on the host).
std::expected<BwrapArgs, std::string> bwrap_args(const Confinement& c);

// The folder's temporary folder below the cache folder (the bubblewrap
// arguments make it where absent); none without a cache folder.
std::optional<std::filesystem::path> private_temp_of(const std::filesystem::path& folder, const EnvLookup& env);

// Guarded paths bubblewrap cannot cover, watched instead: those that do not
// exist before the run (git's common-folder link, its per-worktree
// configuration; the folder's .git itself where the folder has none), and
// links (a bind lands on the target and leaves the link replaceable).
struct Watched {
  std::vector<std::filesystem::path> absent;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> links;  // the link, its target
};
Watched uncovered(const Confinement& c);

// What a run changed of them, put back: each absent path that exists now is
// removed, each link that changed is made again. The paths put back.
std::vector<std::filesystem::path> put_back(const Watched& w);

}  // namespace commands
