// The change journal's cost: fs.write of 1,000 files of 10 KiB each over
// existing files (so every write keeps a copy for undo), then changes_undo of
// all of them, against a plain `cp` of the same files (which syncs nothing)
// and against a copy as durable as each write (every file written to a
// temporary name, synced, closed and renamed), then undo again while another
// program keeps the disk busy. Prints the medians of a few rounds, the
// journal's disk use, and the ratios last (goals: writes under 2.5 x the
// durable copy; undo of 1,000 changes under 1 s, also under disk load). Not a
// test: run it by hand (bench-journal [folder] [rounds]); the folder is made
// anew each round.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gate/changes.hpp"
#include "gate/writes.hpp"
#include "../load_average.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FILES = 1000;
constexpr std::size_t BYTES = 10240;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::uintmax_t disk_use(const fs::path& dir) {
  std::uintmax_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// The durable baseline: each file copied the way an atomic writer puts a
// file in place, so the disk is waited for as often as fs.write waits for it.
bool durable_copy(const fs::path& from, const fs::path& to, int first, int last) {
  for (int i = first; i < last; ++i) {
    const std::string name = fmt::format("f{}.txt", i);
    std::ifstream in(from / name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fs::path temp = to / ("." + name + ".tmp"), target = to / name;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) return false;
  }
  return true;
}

// Other programs writing to the same disk: a stream of 8 MiB blocks, each
// synced, until stopped. Undo waits for the disk, and a busy disk is where an
// agent's undo usually lands (a build, a package install).
class DiskLoad {
 public:
  explicit DiskLoad(fs::path file) : file_(std::move(file)), thread_([this] { run(); }) {}
  ~DiskLoad() {
    stop_ = true;
    thread_.join();
    fs::remove(file_);
  }

 private:
  void run() {
    const std::string block(8 << 20, 'd');
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    for (int i = 0; !stop_; ++i) {
      if (i % 16 == 0) ::ftruncate(fd, 0), ::lseek(fd, 0, SEEK_SET);  // at most 128 MiB on the disk
      if (::write(fd, block.data(), block.size()) < 0) break;
      ::fdatasync(fd);
    }
    ::close(fd);
  }
  fs::path file_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "pellora-bench-journal";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::vector<double> cp_s, synced_s, bare_s, write_s, undo_s, loaded_undo_s;
  std::uintmax_t journal_bytes = 0;
  // Each round in fresh folders, the durable copy and the journalled writes
  // side by side, so a drift of the machine's load hits both alike.
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(base);
    const fs::path root = base / "root", source = base / "source", copy = base / "copy", synced_dir = base / "synced";
    for (const auto& d : {root, source, copy, synced_dir}) fs::create_directories(d);
    const std::string old_text(BYTES, 'o'), new_text(BYTES, 'n');
    for (int i = 0; i < FILES; ++i) {
      std::ofstream(root / fmt::format("f{}.txt", i)) << old_text;
      std::ofstream(source / fmt::format("f{}.txt", i)) << new_text;
    }
    ::sync();
    const fs::path real_root = fs::canonical(root);
    auto journal = *changes::Journal::of(base / "config", "bench", fmt::format("s{}", round));

    auto t = Clock::now();
    if (std::system(fmt::format("cp {}/*.txt {}/", source.string(), copy.string()).c_str()) != 0) return 1;
    cp_s.push_back(seconds_since(t));

    // In blocks of 10 files taking turns: the durable copy, fs.write
    // without a journal (its own atomic, synced replacement, so the
    // journal's share shows apart) and fs.write with it, so a drift of the
    // machine's load hits the three alike.
    auto journalled = [&](const std::string& text, int first, int last, changes::Journal* j) {
      for (int i = first; i < last; ++i) {
        platform::Value args = {{"path", fmt::format("f{}.txt", i)}, {"content", text}};
        if (!writes::write(real_root, args, j).ok()) return false;
      }
      return true;
    };
    double synced = 0, bare = 0, written = 0;
    for (int first = 0; first < FILES; first += 10) {
      t = Clock::now();
      if (!durable_copy(source, synced_dir, first, first + 10)) return 1;
      synced += seconds_since(t);
      t = Clock::now();
      if (!journalled(old_text, first, first + 10, nullptr)) return 1;
      bare += seconds_since(t);
      t = Clock::now();
      if (!journalled(new_text, first, first + 10, &journal)) return 1;
      written += seconds_since(t);
    }
    synced_s.push_back(synced);
    bare_s.push_back(bare);
    write_s.push_back(written);
    journal_bytes = disk_use(journal.folder());

    t = Clock::now();
    auto undone = journal.undo_all(real_root, false);
    undo_s.push_back(seconds_since(t));
    if (undone["undo"].size() != FILES) return 1;

    // Undo again, while another program keeps the disk busy.
    if (!journalled(new_text, 0, FILES, &journal)) return 1;
    {
      DiskLoad load(base / "load.bin");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      t = Clock::now();
      auto again = journal.undo_all(real_root, false);
      loaded_undo_s.push_back(seconds_since(t));
      if (again["undo"].size() != FILES) return 1;
    }
  }
  fs::remove_all(base);

  fmt::print("{} rounds, medians\n", rounds);
  fmt::print("cp of {} files: {:.3f} s\n", FILES, median(cp_s));
  fmt::print("durable copy of {} files (write, fsync, close, rename each): {:.3f} s\n", FILES, median(synced_s));
  fmt::print("fs.write of {} files with the journal: {:.3f} s, journal {} KiB\n", FILES, median(write_s),
             journal_bytes / 1024);
  fmt::print("fs.write of {} files without a journal: {:.3f} s\n", FILES, median(bare_s));
  fmt::print("changes_undo of {} changes: {:.3f} s; while another program writes to the disk: {:.3f} s\n", FILES,
             median(undo_s), median(loaded_undo_s));
  fmt::print("write without a journal / durable copy: {:.2f}\n", median(bare_s) / median(synced_s));
  fmt::print("write / cp: {:.2f}\n", median(write_s) / median(cp_s));
  fmt::print("undo / 1 s: {:.2f}, under disk load {:.2f} (goal < 1)\n", median(undo_s), median(loaded_undo_s));
  fmt::print("write / durable copy: {:.2f} (goal < 2.5) (load average {})\n", median(write_s) / median(synced_s),
             bench::load_average());
  return 0;
}
