#pragma once
// A prepared child process and its start: standard input from the null
// device, output and error to pipes, a process group of its own, and no
// descriptor of this program except the ones named.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "procs/sandbox.hpp"

namespace commands {

struct Command {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  // Applied in order over the inherited environment (an empty one with
  // `clean_env`); no value unsets.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool clean_env = false;
  // Descriptors the child keeps at the same number (all others are closed).
  std::vector<std::shared_ptr<OwnedFd>> inherit;
  // Started with Landlock's scopes (no abstract unix socket or signal of the
  // session), where the kernel has them.
  bool scoped = false;
  // Asked while the command runs and once after it: what it changed that
  // the sandbox could not stop, already put back; anything ends the run.
  using Watch = std::function<std::vector<std::filesystem::path>()>;
  Watch watch;

  void set(std::string name, std::string value) { env.emplace_back(std::move(name), std::move(value)); }
  void unset(std::string name) { env.emplace_back(std::move(name), std::nullopt); }
};

struct Child {
  pid_t pid = -1;
  int out = -1;  // read ends, close-on-exec, owned by the caller
  int err = -1;
};

// Starts the command; the error is the system's text.
std::expected<Child, std::string> spawn(const Command& command);

// The environment the command would get, as NAME=value texts.
std::vector<std::string> environment_of(const Command& command);

}  // namespace commands
