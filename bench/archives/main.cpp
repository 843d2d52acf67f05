// Export of a generated tree (about 1 GiB in 20,000 files, text and
// incompressible data) against `zip -r -6`, and import of that zip against
// `bsdtar -xf`, as ratios of wall time in one run; and the peak memory of the
// import. Not a test: run it by hand (bench-archives [MiB] [files]).
//
// `bench-archives large [MiB]`: a few large files (4 of 64 MiB unless told,
// two of text, two incompressible): their export against `zip -r -6` with the
// export's peak memory, and their tar.gz (made by tar and gzip -6) extracted
// against `bsdtar -xzf`, each side in a fresh process.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "../load_average.hpp"
#include "workspace/pack.hpp"
#include "workspace/tars.hpp"
#include "workspace/unzip.hpp"
#include "workspace/walk.hpp"

namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void must(bool ok, const std::string& what) {
  if (!ok) {
    fmt::print(stderr, "bench-archives: {}\n", what);
    std::exit(1);
  }
}

// `size` bytes of the i-th file: random bytes for odd ones, text of shuffled
// words for even ones, so half of a tree deflates well and half not at all.
std::string content(std::uint64_t size, int i, std::mt19937_64& gen) {
  static const std::string words = "the quick brown fox jumps over the lazy dog while pellora packs folders ";
  std::string data(size, '\0');
  if (i % 2) {
    for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
      auto v = gen();
      std::memcpy(data.data() + k, &v, 8);
    }
  } else {
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = words[(k * 7 + i + gen() % 3) % words.size()];
  }
  return data;
}

void generate(const fs::path& root, std::uint64_t total, int files) {
  std::mt19937_64 gen(42);
  std::uint64_t each = total / static_cast<std::uint64_t>(files);
  for (int i = 0; i < files; ++i) {
    auto dir = root / fmt::format("d{:03}", i % 200) / fmt::format("e{:02}", (i / 200) % 10);
    fs::create_directories(dir);
    std::uint64_t size = each / 2 + gen() % each;
    std::ofstream(dir / fmt::format("f{:05}.{}", i, i % 2 ? "bin" : "txt"), std::ios::binary) << content(size, i, gen);
  }
}

// Runs fn in a child process: wall seconds and its peak resident memory in MiB.
std::pair<double, double> in_child(const std::function<int()>& fn) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  must(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child failed");
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {wall, static_cast<double>(ru.ru_maxrss) / 1024.0};
}

}  // namespace

int large(std::uint64_t mib) {
  auto dir = fs::temp_directory_path() / fmt::format("pellora-bench-archives-large-{}", getpid());
  auto root = dir / "big";
  fs::create_directories(root);
  fmt::print("generating 4 files of {} MiB\n", mib);
  std::mt19937_64 gen(7);
  for (int i = 0; i < 4; ++i) {
    std::ofstream(root / fmt::format("f{}.{}", i, i % 2 ? "bin" : "txt"), std::ios::binary) << content(mib << 20, i, gen);
  }
  must(system(("tar -C " + dir.string() + " -cf - big | gzip -6 > " + (dir / "big.tar.gz").string()).c_str()) == 0,
       "tar");
  must(system(("cat " + root.string() + "/* " + (dir / "big.tar.gz").string() + " > /dev/null").c_str()) == 0,
       "warming the cache");
  // Each side twice, taking turns; the better of the two runs counts.
  double zip_s = 1e9, pack_s = 1e9, pack_mem = 0, bsd_s = 1e9, tar_s = 1e9, tar_mem = 0;
  for (int round = 0; round < 2; ++round) {
    fs::remove(dir / "ref.zip");
    zip_s = std::min(zip_s, seconds([&] {
      must(system(("cd " + root.string() + " && zip -q -r -6 " + (dir / "ref.zip").string() + " .").c_str()) == 0, "zip");
    }));
    auto [p_s, p_mem] = in_child([&] {
      auto r = dir.string(), z = (dir / "ours.zip").string();
      execl("/proc/self/exe", "bench-archives", "--export", root.c_str(), z.c_str(), nullptr);
      return 127;
    });
    pack_s = std::min(pack_s, p_s);
    pack_mem = std::max(pack_mem, p_mem);
    fs::remove_all(dir / "bsd");
    fs::create_directories(dir / "bsd");
    auto [b_s, b_mem] = in_child([&] {
      auto tgz = (dir / "big.tar.gz").string(), dest = (dir / "bsd").string();
      execlp("bsdtar", "bsdtar", "-xzf", tgz.c_str(), "-C", dest.c_str(), nullptr);
      return 127;
    });
    bsd_s = std::min(bsd_s, b_s);
    fs::remove_all(dir / "ours");
    auto [t_s, t_mem] = in_child([&] {
      auto tgz = (dir / "big.tar.gz").string(), dest = (dir / "ours").string();
      execl("/proc/self/exe", "bench-archives", "--untar", tgz.c_str(), dest.c_str(), nullptr);
      return 127;
    });
    tar_s = std::min(tar_s, t_s);
    tar_mem = std::max(tar_mem, t_mem);
  }
  must(system(("cmp -s " + (root / "f1.bin").string() + " " + (dir / "ours/f1.bin").string()).c_str()) == 0,
       "the extracted file differs");
  fmt::print("export: pellora {:.2f} s (peak {:.1f} MiB), zip -r -6 {:.2f} s\n", pack_s, pack_mem, zip_s);
  fmt::print("tar.gz import: pellora {:.2f} s (peak {:.1f} MiB), bsdtar -xzf {:.2f} s\n", tar_s, tar_mem, bsd_s);
  fmt::print(
      "export/zip {:.2f} (goal <= 0.6), export peak {:.1f} MiB (goal <= 64), tar.gz import/bsdtar {:.2f} (goal <= "
      "1.2) (load average {})\n",
      pack_s / zip_s, pack_mem, tar_s / bsd_s, bench::load_average());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

int main(int argc, char** argv) {
  // The import on its own, in a fresh process, so its peak memory is its own.
  if (argc == 4 && std::string(argv[1]) == "--import") {
    zips::Fd fd(open(argv[2], O_RDONLY));
    auto r = zips::unpack_from(fd.get(), argv[3], zips::IMPORT_LIMITS);
    if (!r) fmt::print(stderr, "{}\n", r.error().message());
    return r ? 0 : 1;
  }
  if (argc == 4 && std::string(argv[1]) == "--untar") {
    auto r = archives::unpack_tar(argv[2], archives::tar_gz, argv[3], zips::IMPORT_LIMITS);
    if (!r) fmt::print(stderr, "{}\n", r.error().message());
    return r ? 0 : 1;
  }
  if (argc == 4 && std::string(argv[1]) == "--export") {
    fs::path out = argv[3];
    auto p = zips::pack(argv[2], "big", false, zips::EXPORT_LIMIT, out.parent_path());
    if (!p) fmt::print(stderr, "{}\n", p.error().message());
    return p && p->zip.persist(out) ? 0 : 1;
  }
  if (argc >= 2 && std::string(argv[1]) == "large") return large(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64);
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  int files = argc > 2 ? std::atoi(argv[2]) : 20000;
  auto dir = fs::temp_directory_path() / fmt::format("pellora-bench-archives-{}", getpid());
  auto root = dir / "tree";
  fs::create_directories(root);
  fmt::print("generating {} MiB in {} files\n", mib, files);
  generate(root, mib << 20, files);
  must(system(("find " + root.string() + " -type f -exec cat {} + > /dev/null").c_str()) == 0, "warming the cache");

  double zip_s = seconds([&] {
    must(system(("cd " + root.string() + " && zip -q -r -6 " + (dir / "ref.zip").string() + " .").c_str()) == 0, "zip");
  });
  double pack_s = seconds([&] {
    auto p = zips::pack(root, "tree", false, zips::EXPORT_LIMIT, dir);
    must(p.has_value(), p ? "" : p.error().message());
    must(p->zip.persist(dir / "ours.zip").has_value(), "persist");
  });
  fmt::print("export: pellora {:.2f} s, zip -r -6 {:.2f} s ({} and {} bytes)\n", pack_s, zip_s,
             fs::file_size(dir / "ours.zip"), fs::file_size(dir / "ref.zip"));

  fs::create_directories(dir / "bsd");
  auto [bsd_s, bsd_mem] = in_child([&] {
    auto zip = (dir / "ours.zip").string(), dest = (dir / "bsd").string();
    execlp("bsdtar", "bsdtar", "-xf", zip.c_str(), "-C", dest.c_str(), nullptr);
    return 127;
  });
  auto [imp_s, imp_mem] = in_child([&] {
    auto zip = (dir / "ours.zip").string(), dest = (dir / "imported").string();
    execl("/proc/self/exe", "bench-archives", "--import", zip.c_str(), dest.c_str(), nullptr);
    return 127;
  });
  fmt::print("import: pellora {:.2f} s (peak {:.1f} MiB), bsdtar -xf {:.2f} s (peak {:.1f} MiB)\n", imp_s, imp_mem,
             bsd_s, bsd_mem);
  fmt::print(
      "export/zip {:.2f} (goal <= 0.6), import/bsdtar {:.2f} (goal <= 1.2), import peak {:.1f} MiB (goal < 64) (load "
      "average {})\n",
      pack_s / zip_s, imp_s / bsd_s, imp_mem, bench::load_average());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
