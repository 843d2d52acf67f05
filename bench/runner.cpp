// Median wall time of one `true` run: plain posix_spawn + waitpid, run_line in
// the free shell, and run_line inside the sandbox, in three folders (empty,
// 664 entries like a clone of this repository, 20,200 files), the three kinds
// of run taking turns so a drift of the machine hits each alike. Not a test:
// run it by hand (bench-runner [runs]). The first sandboxed run in a folder
// walks it, and the first of all walks the home's dot-folders for Docker's
// sockets; later ones reuse each walk while nothing it listed changed.
// The last line gives the sandbox's cost over a plain spawn in the big folder
// and the machine's load.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "gate/secret_files.hpp"
#include "gate/writes.hpp"
#include "procs/runner.hpp"
#include "load_average.hpp"

extern char** environ;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms_of(const std::function<void()>& once) {
  auto start = Clock::now();
  once();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
}

void plain_spawn(const char* program, std::vector<char*> argv) {
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  int st;
  waitpid(pid, &st, 0);
}

// `files` files spread over folders of 50, three levels deep, with a few
// secret files among them (the walk must find those).
void fill(const fs::path& root, int files) {
  for (int i = 0; i < files; ++i) {
    auto dir = root / fmt::format("d{}", i / 2500) / fmt::format("e{}", i / 50 % 50);
    if (i % 50 == 0) fs::create_directories(dir);
    std::ofstream(dir / (i % 997 == 0 ? fmt::format("k{}.pem", i) : fmt::format("f{}.txt", i)));
  }
}

// An agent's edit as fs.write makes it: a new file written beside the old
// and renamed over it (unsynced here: the edit itself is not what is timed).
void edit(const fs::path& file, int round) {
  if (!writes::replace_file(file, fmt::format("edited in round {}\n", round), false)) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  auto dir = fs::temp_directory_path() / fmt::format("pellora-bench-{}", getpid());
  struct Folder {
    const char* name;
    fs::path path;
    std::vector<double> plain{}, free{}, boxed{}, walk{};
    double first_boxed = 0;  // the first sandboxed run, before any walk of the folder was kept
  };
  std::vector<Folder> folders = {{"empty", dir / "empty"}, {"664 entries", dir / "clone"}, {"20,200 files", dir / "big"}};
  fs::create_directories(folders[0].path);
  fill(folders[1].path, 600);  // 600 files and 64 folders
  fill(folders[2].path, 20200);
  for (auto& f : folders) f.path = fs::canonical(f.path);

  auto shell = commands::free_shell("true");
  std::vector<std::string> words = {shell.program};
  words.insert(words.end(), shell.args.begin(), shell.args.end());
  std::vector<char*> plain_argv;
  for (auto& w : words) plain_argv.push_back(w.data());
  commands::Launcher free{commands::Launcher::Free{}};
  auto launcher = commands::Launcher::platform();
  const bool boxed = launcher.sandboxed();

  // The runs in the big folder right after a change, each beside a plain
  // spawn of its own: the loop of an agent that edits and then runs.
  struct AfterChange {
    const char* name;
    std::function<void(const fs::path&, int)> change;
    std::vector<double> plain{}, boxed{}, walk{};
  };
  std::vector<AfterChange> after = {
      {"a file created", [](const fs::path& big, int round) {
         std::ofstream(big / "d3" / "e7" / fmt::format("new{}.txt", round)) << "new\n";
       }},
      {"one file edited", [](const fs::path& big, int round) { edit(big / "d1" / "e1" / "f2551.txt", round); }},
      {"100 files edited", [](const fs::path& big, int round) {
         // One file in each of 100 folders, spread over the tree.
         for (int i = 0; i < 100; ++i) {
           int n = i * 201 + 1;
           edit(big / fmt::format("d{}", n / 2500) / fmt::format("e{}", n / 50 % 50) / fmt::format("f{}.txt", n), round);
         }
       }},
  };
  auto sandboxed_true = [&](const fs::path& folder) {
    if (!commands::run_line(folder, folder, "true", 10, launcher, nullptr, {})) std::abort();
  };

  // A warm-up round first (probe caches, page cache), then the rounds counted.
  for (int round = 0; round <= runs; ++round) {
    for (auto& f : folders) {
      double p = ms_of([&] { plain_spawn(shell.program.c_str(), plain_argv); });
      double q = ms_of([&] {
        if (!commands::run_line(f.path, f.path, "true", 10, free, nullptr, {})) std::abort();
      });
      double r = boxed ? ms_of([&] { sandboxed_true(f.path); }) : 0;
      double w = ms_of([&] { commands::secret_files(f.path); });
      if (!round) {
        f.first_boxed = r;
        continue;
      }
      f.walk.push_back(w);
      f.plain.push_back(p);
      f.free.push_back(q);
      f.boxed.push_back(r);
    }
    if (!boxed) continue;
    const fs::path& big = folders.back().path;
    for (auto& a : after) {
      a.change(big, round);
      double p = ms_of([&] { plain_spawn(shell.program.c_str(), plain_argv); });
      double r = ms_of([&] { sandboxed_true(big); });
      // The walk alone after the same change again.
      a.change(big, round + 1000);
      double w = ms_of([&] { commands::secret_files(big); });
      if (!round) continue;
      a.plain.push_back(p);
      a.boxed.push_back(r);
      a.walk.push_back(w);
    }
  }
  fmt::print("runs: {}, medians; plain = posix_spawn + waitpid of {} -c true\n", runs, shell.program);
  for (auto& f : folders) {
    double p = median(f.plain), q = median(f.free);
    fmt::print("{:>13}: plain {:.2f} ms, run_line free {:.2f} ms (+{:.2f})", f.name, p, q, q - p);
    if (boxed) fmt::print(", sandboxed {:.2f} ms (+{:.2f})", median(f.boxed), median(f.boxed) - p);
    if (boxed) fmt::print(", the first one {:.2f} ms", f.first_boxed);
    fmt::print("; the secret-file walk alone {:.2f} ms", median(f.walk));
    fmt::print("\n");
  }
  fs::remove_all(dir);
  if (!boxed) {
    fmt::print("no sandbox on this computer (load average {})\n", bench::load_average());
    return 0;
  }
  double worst = 0, worst_ratio = 0;
  for (auto& a : after) {
    double p = median(a.plain), r = median(a.boxed);
    fmt::print("20,200 files, right after {}: plain {:.2f} ms, sandboxed {:.2f} ms (+{:.2f}); the walk alone {:.2f} ms\n",
               a.name, p, r, r - p, median(a.walk));
    if (r - p > worst) worst = r - p, worst_ratio = r / p;
  }
  auto& big = folders.back();
  fmt::print("sandboxed over plain in the 20,200-file folder: unchanged +{:.2f} ms ({:.2f}x plain)\n",
             median(big.boxed) - median(big.plain), median(big.boxed) / median(big.plain));
  fmt::print("sandboxed over plain right after a change of up to 100 files, the worst: +{:.2f} ms, {:.2f}x plain "
             "(goal +15 ms) (load average {})\n",
             worst, worst_ratio, bench::load_average());
}
