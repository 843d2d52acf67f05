#include "platform/timeline.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <vector>
#include <fmt/format.h>

#include "platform/home.hpp"
#include "platform/lock.hpp"

namespace timeline {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> started{false};
Clock::time_point START;
platform::PoisonMutex LOG_LOCK;
int LOG_FD = -1;
// Under LOG_LOCK: whether launch.log was opened yet, and the lines noted
// before that (the start-up steps of a process that did not know yet whether
// it is the primary instance), written when it opens. A few hundred at most
// are kept: only a process that never opens the log could make more.
bool OPENED = false;
std::vector<std::string> EARLY;
constexpr std::size_t MAX_EARLY = 512;

std::uint64_t whole_ms(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

std::string line(std::chrono::milliseconds elapsed, std::string_view message) {
  return fmt::format("+{:>6}ms {}\n", elapsed.count(), message);
}

bool in_window(std::chrono::nanoseconds elapsed) { return elapsed <= std::chrono::seconds(120); }

void start_clock() {
  if (!started.load()) {
    START = Clock::now();
    started.store(true);
    // The timeline starts here: its first line, held until the log opens.
    note("launch");
  }
}

void start() {
  start_clock();
  int fd = -1;
  if (auto dir = home::logs_dir()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    fd = ::open((*dir / "launch.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  bool again = false;
  {
    // A failed holder cannot leave the file half-changed: take the lock over.
    auto g = LOG_LOCK.lock_anyway();
    if (LOG_FD >= 0) ::close(LOG_FD);
    LOG_FD = fd;
    again = OPENED;
    OPENED = true;
    std::string held;
    for (const auto& l : EARLY) held += l;
    EARLY.clear();
    if (fd >= 0 && !held.empty()) {
      [[maybe_unused]] auto n = ::write(fd, held.data(), held.size());
    }
  }
  // A later start replaces the log: it begins with "launch" again.
  if (again) note("launch");
}

void note(std::string_view message) {
  if (!started.load()) return;
  auto elapsed = Clock::now() - START;
  if (!in_window(elapsed)) return;
  auto text = line(std::chrono::milliseconds(whole_ms(elapsed)), message);
  auto g = LOG_LOCK.lock_anyway();
  if (!OPENED) {
    if (EARLY.size() < MAX_EARLY) EARLY.push_back(std::move(text));
    return;
  }
  if (LOG_FD < 0) return;
  [[maybe_unused]] auto n = ::write(LOG_FD, text.data(), text.size());
}

std::optional<std::string> page_step(std::string_view step) {
  if (step.empty() || step.size() > 60) return std::nullopt;
  for (char c : step) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
              c == '.' || c == '/' || c == ':' || c == '_';
    if (!ok) return std::nullopt;
  }
  return fmt::format("page: {}", step);
}

Span::Span(std::string label) : label_(std::move(label)), start_(Clock::now()) {}

void Span::end(std::string_view outcome) && {
  note(fmt::format("{} {}ms {}", label_, whole_ms(Clock::now() - start_), outcome));
}

}  // namespace timeline
