// Upload and download of a large file (1 GiB unless told) to the stand-in Hub
// on loopback, against `curl` doing the same, as ratios of wall time (curl's
// time over ours: 1.0 is as fast as curl); and this process's peak memory,
// which stays flat whatever the size. Not a test: run it by hand
// (bench-transfer [MiB]; BENCH_CHUNK=N has the Hub ask for chunks of N bytes).
//
// Ours: the resumable zip upload (chunks of the Hub's size, 8 MiB) and the
// streamed download into a file. curl: one PATCH of the whole file to an
// upload the Hub created, and `curl -o`. The Hub runs in a child process, so
// its memory is not counted as ours.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <string>

#include "../load_average.hpp"
#include "hub/client.hpp"
#include "hub/stand_in.hpp"

namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int sh(const std::string& command) { return std::system(command.c_str()); }

void make_file(const fs::path& path, std::uint64_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::string block(1 << 20, '\0');
  std::uint64_t x = 88172645463325252ULL;
  for (std::uint64_t done = 0; done < bytes; done += block.size()) {
    for (auto& c : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    std::fwrite(block.data(), 1, std::min<std::uint64_t>(block.size(), bytes - done), f);
  }
  std::fclose(f);
}

long peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  auto dir = fs::temp_directory_path() / fmt::format("pellora-bench-transfer-{}", ::getpid());
  fs::create_directories(dir);
  auto file = dir / "big.zip";
  make_file(file, mib << 20);

  int ports[2];
  if (::pipe(ports) != 0) return 1;
  pid_t child = ::fork();
  if (child == 0) {
    test_hub::Hub hub;
    hub.accept("tok-B");
    hub.keep_bodies(false);
    if (std::getenv("BENCH_CHUNK")) hub.upload_create_extra({{"chunk", std::strtoull(std::getenv("BENCH_CHUNK"), nullptr, 10)}});
    int port = hub.port();
    (void)!::write(ports[1], &port, sizeof port);
    ::pause();
    _exit(0);
  }
  int port = 0;
  if (::read(ports[0], &port, sizeof port) != sizeof port) return 1;
  const std::string url = fmt::format("http://127.0.0.1:{}", port);
  hub::HubClient client(url, "tok-B");
  const long before = peak_mib();

  std::string file_id;
  double ours_up = seconds([&] {
    auto done = client.upload_workspace_zip_file("s1", "big.zip", file, "export", nullptr);
    if (!done) fmt::print("upload failed: {}\n", done.error().display());
    else file_id = (*done)["file_id"];
  });
  // curl's upload: a create naming the size, then the whole file in one PATCH.
  std::string create = fmt::format(
      "curl -s -X POST -H 'Authorization: Bearer tok-B' -H 'Content-Type: application/json' "
      "--data '{{\"name\":\"c.zip\",\"size\":{},\"purpose\":\"export\"}}' {}/sessions/s2/workspace-zips/uploads",
      mib << 20, url);
  std::string answer;
  if (std::FILE* p = ::popen(create.c_str(), "r")) {
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) answer.append(buf, n);
    ::pclose(p);
  }
  auto upload_id = platform::Value::parse(answer, nullptr, false).value("upload_id", std::string());
  double curl_up = seconds([&] {
    sh(fmt::format("curl -s -o /dev/null -X PATCH -H 'Authorization: Bearer tok-B' -H 'Upload-Offset: 0' "
                   "-H 'Content-Type: application/offset+octet-stream' -H 'Expect:' -T {} "
                   "{}/sessions/s2/workspace-zips/uploads/{}",
                   file.string(), url, upload_id));
  });

  auto ours_file = dir / "ours.bin";
  double ours_down = seconds([&] {
    if (auto got = client.download_file_to(file_id, ours_file, ~0ULL); !got)
      fmt::print("download failed: {}\n", got.error().display());
  });
  double curl_down = seconds([&] {
    sh(fmt::format("curl -s -o {} -H 'Authorization: Bearer tok-B' {}/files/{}/content", (dir / "curl.bin").string(),
                   url, file_id));
  });
  bool same = fs::exists(ours_file) && fs::file_size(ours_file) == (mib << 20) &&
              sh(fmt::format("cmp -s {} {}", file.string(), ours_file.string())) == 0;

  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  fs::remove_all(dir);

  fmt::print("file: {} MiB, the download {}\n", mib, same ? "identical" : "DIFFERS");
  fmt::print("upload:   pellora {:.2f} s, curl {:.2f} s, ratio {:.2f}\n", ours_up, curl_up, curl_up / ours_up);
  fmt::print("download: pellora {:.2f} s, curl {:.2f} s, ratio {:.2f}\n", ours_down, curl_down, curl_down / ours_down);
  fmt::print("peak memory: {} MiB before, {} MiB after (goal: under 64)\n", before, peak_mib());
  fmt::print("curl / pellora: upload {:.2f}, download {:.2f} (goal >= 0.8) (load average {})\n", curl_up / ours_up,
             curl_down / ours_down, bench::load_average());
  return 0;
}
