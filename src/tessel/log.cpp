#include "tessel/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <system_error>

#include "platform/home.hpp"
#include "platform/runtime.hpp"

namespace tessel_window {
namespace {

void write_line(const std::string& line) {
  platform::runtime::may_block("the platform window's log");
  auto dir = home::logs_dir();
  if (!dir) return;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return;
  int fd = ::open((*dir / "tessel-window.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

std::string log_line(long long seconds, std::string_view message) {
  return fmt::format("{} {}\n", seconds < 0 ? 0 : seconds, message);
}

void note(std::string_view message) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto line = log_line(now.count(), message);
  // The serial lane keeps the notes in order and off the UI thread.
  platform::runtime::post_serial([line = std::move(line)] { write_line(line); });
}

void flush_notes() {
  std::promise<void> done;
  platform::runtime::post_serial([&] { done.set_value(); });
  done.get_future().wait();
}

}  // namespace tessel_window
