// The change journal's cost: fs.write of 1,000 files of 10 KiB each over
// existing files (so every write keeps a copy for undo), then changes_undo of
// all of them, against a plain `cp` of the same files (which syncs nothing)
// and against a copy as durable as each write (every file written to a
// temporary name, synced, closed and renamed). Prints wall times, the
// journal's disk use, and the ratios last (goal: writes under 2 x the plain
// copy; undo of 1,000 changes under 1 s). Not a test: run it by hand
// (bench-journal [folder]); the folder is made anew each run.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
bool durable_copy(const fs::path& from, const fs::path& to) {
  for (int i = 0; i < FILES; ++i) {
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

}  // namespace

int main(int argc, char** argv) {
  fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "pellora-bench-journal";
  fs::remove_all(base);
  const fs::path root = base / "root", source = base / "source", copy = base / "copy", synced = base / "synced";
  for (const auto& d : {root, source, copy, synced}) fs::create_directories(d);
  const std::string old_text(BYTES, 'o'), new_text(BYTES, 'n');
  for (int i = 0; i < FILES; ++i) {
    std::ofstream(root / fmt::format("f{}.txt", i)) << old_text;
    std::ofstream(source / fmt::format("f{}.txt", i)) << new_text;
  }
  const fs::path real_root = fs::canonical(root);
  auto journal = *changes::Journal::of(base / "config", "bench", "s1");

  auto t = Clock::now();
  if (std::system(fmt::format("cp {}/*.txt {}/", source.string(), copy.string()).c_str()) != 0) return 1;
  const double cp_s = seconds_since(t);

  t = Clock::now();
  if (!durable_copy(source, synced)) return 1;
  const double synced_s = seconds_since(t);

  // The same writes without a journal: what fs.write costs by itself (its
  // own atomic, synced replacement), so the journal's share shows apart.
  t = Clock::now();
  for (int i = 0; i < FILES; ++i) {
    platform::Value args = {{"path", fmt::format("f{}.txt", i)}, {"content", old_text}};
    if (!writes::write(real_root, args, nullptr).ok()) return 1;
  }
  const double bare_s = seconds_since(t);

  t = Clock::now();
  for (int i = 0; i < FILES; ++i) {
    platform::Value args = {{"path", fmt::format("f{}.txt", i)}, {"content", new_text}};
    if (!writes::write(real_root, args, &journal).ok()) return 1;
  }
  const double write_s = seconds_since(t);
  const auto journal_bytes = disk_use(journal.folder());

  t = Clock::now();
  auto undone = journal.undo_all(real_root, false);
  const double undo_s = seconds_since(t);
  if (undone["undo"].size() != FILES) return 1;

  fmt::print("cp of {} files: {:.3f} s\n", FILES, cp_s);
  fmt::print("durable copy of {} files (write, fsync, close, rename each): {:.3f} s\n", FILES, synced_s);
  fmt::print("fs.write of {} files with the journal: {:.3f} s, journal {} KiB\n", FILES, write_s, journal_bytes / 1024);
  fmt::print("fs.write of {} files without a journal: {:.3f} s\n", FILES, bare_s);
  fmt::print("changes_undo of {} changes: {:.3f} s\n", FILES, undo_s);
  fmt::print("write without a journal / cp: {:.2f}\n", bare_s / cp_s);
  fmt::print("(write - write without a journal) / cp: {:.2f}\n", (write_s - bare_s) / cp_s);
  fmt::print("write without a journal / durable copy: {:.2f}\n", bare_s / synced_s);
  fmt::print("write / durable copy: {:.2f}\n", write_s / synced_s);
  fmt::print("write / cp: {:.2f} (goal < 2)\n", write_s / cp_s);
  fmt::print("undo / 1 s: {:.2f} (goal < 1) (load average {})\n", undo_s, bench::load_average());
  return 0;
}
