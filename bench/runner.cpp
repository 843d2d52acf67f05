// Median wall time of one `true` run: plain posix_spawn + waitpid, run_line
// in the free shell, and run_line inside the sandbox, with the ratios. Not a
// test: run it by hand (bench-runner [runs]).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "procs/runner.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(int runs, const std::function<void()>& once) {
  std::vector<double> t;
  once();  // warm up (probe caches, page cache)
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    once();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void plain_spawn(const char* program, std::vector<char*> argv) {
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  int st;
  waitpid(pid, &st, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;
  auto dir = std::filesystem::temp_directory_path() / fmt::format("pellora-bench-{}", getpid());
  std::filesystem::create_directories(dir);
  auto folder = std::filesystem::canonical(dir);

  auto shell = commands::free_shell("true");
  std::vector<std::string> words = {shell.program};
  words.insert(words.end(), shell.args.begin(), shell.args.end());
  std::vector<char*> plain_argv;
  for (auto& w : words) plain_argv.push_back(w.data());

  double plain = median_ms(runs, [&] { plain_spawn(shell.program.c_str(), plain_argv); });
  commands::Launcher free{commands::Launcher::Free{}};
  double freely = median_ms(runs, [&] {
    if (!commands::run_line(folder, folder, "true", 10, free, nullptr, {})) std::abort();
  });
  fmt::print("runs: {}\nplain posix_spawn + waitpid of {} -c true: {:.2f} ms\n", runs, shell.program, plain);
  fmt::print("run_line free:      {:.2f} ms  ({:.1f}x plain)\n", freely, freely / plain);

  auto launcher = commands::Launcher::platform();
  if (launcher.sandboxed()) {
    double boxed = median_ms(runs, [&] {
      if (!commands::run_line(folder, folder, "true", 10, launcher, nullptr, {})) std::abort();
    });
    fmt::print("run_line sandboxed: {:.2f} ms  ({:.1f}x plain, {:.1f}x free)\n", boxed, boxed / plain, boxed / freely);
  } else {
    fmt::print("run_line sandboxed: no sandbox on this computer\n");
  }
  std::filesystem::remove_all(dir);
}
