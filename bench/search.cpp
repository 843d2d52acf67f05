// fs.search against grep -rn -I on real source code: a kept copy of up to
// 5,000 files of a real tree (by default the UI's node_modules: JavaScript,
// TypeScript, JSON, maps, Markdown, a few binaries, their real sizes and
// nesting), searched for a word that is in none of them, so both sides read
// every file whole and the caps on matches never stop either. The median wall
// time of several warm runs each, taken in turns; the last line is grep's
// time over ours (1 = as fast as grep; the goal is at least 1.0) with the
// load average. Not a test: run it by hand (bench/search).
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_calls/search.hpp"
#include "load_average.hpp"
#include "toolkit/listing.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t FILES = 4900;  // under the search's cap of 5,000 files
constexpr const char* WORD = "quetzalcoatlus_wingspan";
constexpr int RUNS = 7;

// Copies up to FILES regular files of `from` (sorted walk, without the
// folders both sides skip and files over the search's size cap) to `to`.
// The count of files and their bytes, kept beside the copy.
std::pair<std::uintmax_t, std::uintmax_t> copy_tree(const fs::path& from, const fs::path& to) {
  const fs::path done = to.parent_path() / (to.filename().string() + ".done");
  auto kept = [&] {
    std::uintmax_t count = 0, bytes = 0;
    std::ifstream(done) >> count >> bytes;
    return std::pair{count, bytes};
  };
  if (fs::exists(done)) return kept();
  fs::remove_all(to);
  std::vector<fs::path> files;
  std::vector<fs::path> dirs{from};
  while (!dirs.empty() && files.size() < FILES) {
    fs::path dir = dirs.back();
    dirs.pop_back();
    std::vector<fs::directory_entry> here;
    for (const auto& e : fs::directory_iterator(dir)) here.push_back(e);
    std::sort(here.begin(), here.end(), [](const auto& a, const auto& b) { return a.path() > b.path(); });
    for (const auto& e : here) {
      auto name = e.path().filename().string();
      if (e.is_symlink()) continue;
      if (e.is_directory()) {
        if (!client_calls::skipped_folder(name) && name != ".git") dirs.push_back(e.path());
      } else if (e.is_regular_file() && e.file_size() <= client_calls::MAX_SEARCH_BYTES && files.size() < FILES) {
        files.push_back(e.path());
      }
    }
  }
  std::uintmax_t bytes = 0;
  for (const auto& f : files) {
    auto target = to / fs::relative(f, from);
    fs::create_directories(target.parent_path());
    fs::copy_file(f, target);
    bytes += fs::file_size(target);
  }
  std::ofstream(done) << files.size() << " " << bytes << "\n";
  return kept();
}

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: bench-search SOURCE_TREE [FOLDER]\n");
    return 2;
  }
  fs::path source = argv[1];
  fs::path root = argc > 2 ? fs::path(argv[2]) : fs::path("/var/tmp/pellora-bench-search-real");
  const auto [count, bytes] = copy_tree(source, root / "code");
  root /= "code";

  std::string grep = "grep -rn -I";
  for (auto name : client_calls::SKIPPED_FOLDERS) grep += fmt::format(" --exclude-dir={}", name);
  grep += fmt::format(" --exclude-dir=.git {} {} > /dev/null", WORD, root.string());

  platform::Value args = {{"pattern", WORD}, {"max_matches", 200}};
  platform::Value result;
  auto ours = [&] {
    auto t0 = Clock::now();
    auto out = client_calls::search(root, args);
    double s = seconds(t0);
    if (!out.ok()) std::abort();
    result = out.value();
    return s;
  };
  auto theirs = [&] {
    auto t0 = Clock::now();
    if (std::system(grep.c_str()) < 0) std::abort();
    return seconds(t0);
  };
  ours();
  theirs();  // warm the page cache for both
  std::vector<double> ours_s, grep_s;
  for (int i = 0; i < RUNS; ++i) {
    ours_s.push_back(ours());
    grep_s.push_back(theirs());
  }
  double o = median(ours_s), g = median(grep_s);
  fmt::print("{} files, {:.1f} MB (average {:.1f} KB); files searched {}, matches {}\n", count,
             static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / 1e3 / static_cast<double>(count),
             result["files_searched"].get<int>(), result["matches"].size());
  fmt::print("fs.search {:.3f} s\ngrep -rn -I {:.3f} s (medians of {})\n", o, g, RUNS);
  fmt::print("ratio (grep / fs.search) {:.2f} (goal >= 1.0; load average {})\n", g / o, bench::load_average());
}
