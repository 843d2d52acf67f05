// Upload and download of a large file (1 GiB unless told) to the stand-in Hub
// on loopback, against `curl` doing the same, as ratios of wall time (curl's
// time over ours: 1.0 is as fast as curl); and this process's peak memory,
// which stays flat whatever the size. Not a test: run it by hand
// (bench-transfer [MiB]; BENCH_CHUNK=N has the Hub ask for chunks of N bytes).
//
// The stand-in Hub moves about 110-150 MB/s, which both sides then wait on; so
// the same runs go to a receiver of its own as well, which only counts what it
// is sent and answers downloads from the file with sendfile: the last line is
// the ratio against that one.
//
// Ours: the resumable zip upload (chunks of the Hub's size, 8 MiB) and the
// streamed download into a file. curl: one PATCH of the whole file to an
// upload the Hub created, and `curl -o`. The Hub runs in a child process, so
// its memory is not counted as ours.
#include <netinet/in.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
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
#include <thread>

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

// The receiver: HTTP/1.1 on loopback, a thread a connection, the Hub's
// resumable upload (create, then chunks at offsets) and file download. What
// it is sent is counted and dropped.
struct Conn {
  int fd;
  std::string in;
  bool fill() {
    char buf[1 << 16];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // Drops n bytes of body, first from what was read ahead.
  bool drop(std::uint64_t n) {
    std::uint64_t have = std::min<std::uint64_t>(n, in.size());
    in.erase(0, have);
    n -= have;
    static thread_local std::vector<char> sink(1 << 20);
    while (n > 0) {
      ssize_t r = ::recv(fd, sink.data(), std::min<std::uint64_t>(sink.size(), n), 0);
      if (r <= 0) return false;
      n -= static_cast<std::uint64_t>(r);
    }
    return true;
  }
  bool send_all(std::string_view s) {
    while (!s.empty()) {
      ssize_t w = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
      if (w <= 0) return false;
      s.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  }
};

std::string header_of(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return "";
  auto from = at + 3 + name.size();
  auto end = head.find("\r\n", from);
  std::string v = head.substr(from, end - from);
  while (!v.empty() && v.front() == ' ') v.erase(0, 1);
  return v;
}

void serve(int fd, const fs::path& file, std::uint64_t size) {
  Conn c{fd, {}};
  std::uint64_t received = 0;
  while (true) {
    std::size_t end;
    while ((end = c.in.find("\r\n\r\n")) == std::string::npos)
      if (!c.fill()) return ::close(fd), void();
    std::string head = c.in.substr(0, end + 2);
    c.in.erase(0, end + 4);
    std::string method = head.substr(0, head.find(' '));
    std::string path = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
    if (header_of(head, "expect") == "100-continue" && !c.send_all("HTTP/1.1 100 Continue\r\n\r\n")) break;
    std::string length = header_of(head, "content-length");
    std::uint64_t body = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
    std::string offset = header_of(head, "upload-offset");
    if (!c.drop(body)) break;
    std::string json;
    if (method == "POST" && path.ends_with("/uploads")) {
      json = R"({"chunk":8388608,"offset":0,"upload_id":"u1"})";
    } else if (method == "PATCH") {
      std::uint64_t at = offset.empty() ? received : std::strtoull(offset.c_str(), nullptr, 10);
      received = at + body;
      json = received >= size ? R"({"file":{"file_id":"f1","name":"big.zip"}})" : fmt::format(R"({{"offset":{}}})", received);
    } else if (method == "GET" && path.ends_with("/content")) {
      int in = ::open(file.c_str(), O_RDONLY);
      if (!c.send_all(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n", size))) break;
      off_t pos = 0;
      while (static_cast<std::uint64_t>(pos) < size)
        if (::sendfile(fd, in, &pos, size - static_cast<std::uint64_t>(pos)) <= 0) break;
      ::close(in);
      continue;
    } else {
      json = R"({"file":{"file_id":"f1","name":"big.zip"}})";
    }
    if (!c.send_all(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                                json.size(), json)))
      break;
  }
  ::close(fd);
}

[[noreturn]] void receiver(int port_pipe, const fs::path& file, std::uint64_t size) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, 16);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  (void)!::write(port_pipe, &port, sizeof port);
  while (true) {
    int fd = ::accept(s, nullptr, nullptr);
    if (fd >= 0) std::thread(serve, fd, file, size).detach();
  }
}

struct Times {
  double ours_up = 0, curl_up = 0, ours_down = 0, curl_down = 0;
  bool same = false;
};

long peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Ours and curl's upload and download against the server at `url`, taking turns.
Times measure(const std::string& url, const fs::path& file, std::uint64_t mib, const fs::path& dir) {
  hub::HubClient client(url, "tok-B");
  Times t;
  std::string file_id;
  t.ours_up = seconds([&] {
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
  t.curl_up = seconds([&] {
    sh(fmt::format("curl -s -o /dev/null -X PATCH -H 'Authorization: Bearer tok-B' -H 'Upload-Offset: 0' "
                   "-H 'Content-Type: application/offset+octet-stream' -H 'Expect:' -T {} "
                   "{}/sessions/s2/workspace-zips/uploads/{}",
                   file.string(), url, upload_id));
  });
  auto ours_file = dir / "ours.bin";
  fs::remove(ours_file);
  t.ours_down = seconds([&] {
    if (auto got = client.download_file_to(file_id, ours_file, ~0ULL); !got)
      fmt::print("download failed: {}\n", got.error().display());
  });
  t.curl_down = seconds([&] {
    sh(fmt::format("curl -s -o {} -H 'Authorization: Bearer tok-B' {}/files/{}/content", (dir / "curl.bin").string(),
                   url, file_id));
  });
  t.same = fs::exists(ours_file) && fs::file_size(ours_file) == (mib << 20) &&
           sh(fmt::format("cmp -s {} {}", file.string(), ours_file.string())) == 0;
  return t;
}

void print(const char* against, std::uint64_t mib, const Times& t) {
  fmt::print("{}: file {} MiB, the download {}\n", against, mib, t.same ? "identical" : "DIFFERS");
  fmt::print("  upload:   pellora {:.2f} s, curl {:.2f} s, ratio {:.2f}\n", t.ours_up, t.curl_up, t.curl_up / t.ours_up);
  fmt::print("  download: pellora {:.2f} s, curl {:.2f} s, ratio {:.2f}\n", t.ours_down, t.curl_down,
             t.curl_down / t.ours_down);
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
  pid_t fast = ::fork();
  if (fast == 0) receiver(ports[1], file, mib << 20);
  int fast_port = 0;
  if (::read(ports[0], &fast_port, sizeof fast_port) != sizeof fast_port) return 1;

  const long before = peak_mib();
  auto hub_times = measure(fmt::format("http://127.0.0.1:{}", port), file, mib, dir);
  auto fast_times = measure(fmt::format("http://127.0.0.1:{}", fast_port), file, mib, dir);

  for (pid_t p : {child, fast}) {
    ::kill(p, SIGTERM);
    ::waitpid(p, nullptr, 0);
  }
  fs::remove_all(dir);

  print("the stand-in Hub", mib, hub_times);
  print("a receiver that only counts", mib, fast_times);
  fmt::print("peak memory: {} MiB before, {} MiB after (goal: under 64)\n", before, peak_mib());
  fmt::print("curl / pellora against the receiver: upload {:.2f}, download {:.2f} (goal >= 0.8) (load average {})\n",
             fast_times.curl_up / fast_times.ours_up, fast_times.curl_down / fast_times.ours_down, bench::load_average());
  return 0;
}
