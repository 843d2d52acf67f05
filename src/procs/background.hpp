#pragma once
// Background commands started for the agent: a development server, a
// watcher. They outlive the call that started them; their output stays in
// memory (the last MiB); at most four run at once; all stop with the program.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/json.hpp"
#include "procs/runner.hpp"
#include "toolkit/outcome.hpp"

namespace background {

using client_calls::Outcome;

inline constexpr std::size_t BUFFER_BYTES = 1048576;
inline constexpr std::size_t MAX_RUNNING = 4, MAX_FINISHED = 10;

struct State {
  std::string buffer;  // stdout and stderr in arrival order, the last BUFFER_BYTES
  std::uint64_t dropped = 0;
  bool running = true;
  std::optional<int> exit_code;
  bool reaped = false;    // set under the mutex in the same step as the reap
  bool stopping = false;  // a stop is under way: what is left of the group goes too
};

struct Proc {
  std::string id, session;
  std::filesystem::path folder;
  std::string command, cwd;
  std::uint64_t started_at = 0;
  bool sandboxed = false;
  pid_t pid = -1;

  mutable std::mutex m;
  std::condition_variable cv;
  State state;

  bool running() const;
};
using ProcPtr = std::shared_ptr<Proc>;

struct Read {
  std::string text;
  std::uint64_t offset = 0, dropped = 0, next_offset = 0;
  bool more = false;
};

Outcome start(const std::filesystem::path& folder, const std::string& session, const platform::Value& args,
              const commands::Launcher& launcher);
Outcome output(const std::string& session, const platform::Value& args);
Outcome stop(const std::string& session, const platform::Value& args);
Outcome list_call(const std::string& session);

platform::Value list(const std::optional<std::string>& session);
std::variant<ProcPtr, Outcome> of_session(const std::string& session, const std::string& id);
std::expected<platform::Value, std::string> stop_id(const std::string& id);
platform::Value stopped(const ProcPtr& proc);
// Stops every background process of every chat: terminate signal to each
// process group, a common 2-second grace period, then kill.
void stop_all();

unsigned wait_arg(const platform::Value& args);
Read read_from(const Proc& proc, std::optional<std::int64_t> offset, std::size_t max_chars);
std::uint64_t now();

}  // namespace background
