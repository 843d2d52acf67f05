// Memory over many turns in one process: `send_turn` through the real
// dispatcher against a stand-in Hub (pellora-test-hub, echo turns), the
// process's PSS and heap in use read every 1,000 turns. Not a test: run it by
// hand inside scripts/with-session.sh (bench-turn-soak URL TOKEN [TURNS]).
// The last line gives the growth per 1,000 turns after the first 1,000.
#include <malloc.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "app/command_table.hpp"
#include "dispatch/dispatch.hpp"
#include "load_average.hpp"

namespace {

std::atomic<std::uint64_t> messages{0};

class Counting : public dispatch::Channel {
 public:
  void send(const platform::Value&) override { ++messages; }
  void send_text(std::string) override { ++messages; }
};

class Host : public dispatch::Host {
 public:
  dispatch::ChannelPtr channel(std::uint64_t) override { return std::make_shared<Counting>(); }
  void emit(std::string_view, std::string_view, const platform::Value&) override {}
  void present(std::string_view) override {}
};

dispatch::Result call(Host& host, const std::string& name, const platform::Value& args) {
  std::promise<dispatch::Result> done;
  if (!dispatch::dispatch(app::table(), name, args, host, [&](dispatch::Result r) { done.set_value(std::move(r)); }))
    std::abort();
  return done.get_future().get();
}

double pss_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Pss:")) return std::atof(line.c_str() + 4);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: bench-turn-soak URL TOKEN [TURNS]\n");
    return 2;
  }
  int turns = argc > 3 ? std::max(2000, std::atoi(argv[3])) : 6000;
  Host host;
  auto saved = call(host, "save_settings", {{"hubUrl", argv[1]}, {"token", argv[2]}});
  if (!saved) {
    fmt::print(stderr, "save_settings: {}\n", saved.error().dump());
    return 1;
  }
  const platform::Value args = {{"sessionId", "soak"}, {"body", {{"text", "soak"}}}, {"onEvent", "__CHANNEL__:1"}};
  double first_pss = 0, first_heap = 0;
  for (int i = 1; i <= turns; ++i) {
    if (!call(host, "send_turn", args)) std::abort();
    if (i % 1000) continue;
    double pss = pss_kib(), heap = static_cast<double>(mallinfo2().uordblks) / 1024;
    fmt::print("{:>6} turns: PSS {:.0f} KiB, heap in use {:.0f} KiB, {} messages\n", i, pss, heap, messages.load());
    if (i == 1000) first_pss = pss, first_heap = heap;
  }
  double per = 1000.0 / (turns / 1000 * 1000 - 1000);
  fmt::print("growth per 1,000 turns after the first 1,000: PSS {:.1f} KiB, heap {:.1f} KiB (load average {})\n",
             (pss_kib() - first_pss) * per, (static_cast<double>(mallinfo2().uordblks) / 1024 - first_heap) * per,
             bench::load_average());
}
