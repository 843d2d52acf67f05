// fs.search against grep: a plain word over a generated folder of 5,000 text
// files (about 100 MB, nested folders, node_modules that both skip), wall
// time of one warm run each, and grep's time over ours last (1 = as fast as
// grep; the goal is at least 0.5). Not a test: run it by hand
// (bench-search [folder]); the folder is generated once and kept.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "client_calls/search.hpp"
#include "load_average.hpp"
#include "toolkit/listing.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FILES = 5000, NODE_FILES = 500;
constexpr std::size_t FILE_BYTES = 20000;
constexpr const char* WORD = "quetzalcoatl";

const char* const WORDS[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel",
                             "india", "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"};

std::string text_file(std::mt19937& rng, bool with_word) {
  std::string s;
  s.reserve(FILE_BYTES + 100);
  std::uniform_int_distribution<int> pick(0, 15), len(6, 14);
  while (s.size() < FILE_BYTES) {
    int n = len(rng);
    for (int i = 0; i < n; ++i) {
      s += WORDS[pick(rng)];
      s += ' ';
    }
    s += '\n';
  }
  if (with_word) s.insert(s.size() / 2, std::string(WORD) + " ");
  return s;
}

void generate(const fs::path& root) {
  if (fs::exists(root / ".done")) return;
  std::mt19937 rng(42);
  auto write = [](const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
  };
  for (int i = 0; i < FILES; ++i)
    write(root / fmt::format("pkg{}/mod{}/part{}/file{}.txt", i % 10, (i / 10) % 10, (i / 100) % 5, i),
          text_file(rng, i % 250 == 0));
  for (int i = 0; i < NODE_FILES; ++i)
    write(root / fmt::format("pkg{}/node_modules/dep{}/index{}.js", i % 10, i % 25, i), text_file(rng, true));
  write(root / ".done", "");
}

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "pellora-bench-search";
  generate(root);

  std::string grep = "grep -rn -I";
  for (auto name : client_calls::SKIPPED_FOLDERS) grep += fmt::format(" --exclude-dir={}", name);
  grep += fmt::format(" --exclude-dir=.git {} {} > /dev/null", WORD, root.string());

  platform::Value args = {{"pattern", WORD}, {"max_matches", 200}};
  auto ours = [&] {
    auto t0 = Clock::now();
    auto out = client_calls::search(root, args);
    double s = seconds(t0);
    if (!out.ok()) std::abort();
    return std::pair{s, out.value()};
  };
  auto theirs = [&] {
    auto t0 = Clock::now();
    if (std::system(grep.c_str()) < 0) std::abort();
    return seconds(t0);
  };
  ours();
  theirs();  // warm the page cache for both
  auto [ours_s, result] = ours();
  double grep_s = theirs();
  fmt::print("files searched {}, matches {}, truncated {}\n", result["files_searched"].get<int>(),
             result["matches"].size(), result["truncated"].get<bool>());
  fmt::print("fs.search {:.3f} s\ngrep      {:.3f} s\nratio (grep / fs.search) {:.2f} (goal >= 0.5; load average {})\n",
             ours_s, grep_s, grep_s / ours_s, bench::load_average());
}
