// pellora-call NAME 'JSON': runs one command through the real dispatcher and
// bodies without a window. Prints one line per channel message, then the answer
// or the error. pellora-call --calls '[[NAME, JSON], ...]' runs several, one
// after another in one process, printing each one's answer or error line.
// Test-only: built with the tests, never installed.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>

#include "app/command_table.hpp"
#include "dispatch/dispatch.hpp"

namespace {

std::mutex out_lock;

void print_line(const platform::Value& v) {
  std::lock_guard g(out_lock);
  std::cout << v.dump() << '\n' << std::flush;
}

class PrintChannel : public dispatch::Channel {
 public:
  explicit PrintChannel(std::uint64_t id) : id_(id) {}
  void send(const platform::Value& message) override {
    platform::Value line = platform::Value::object();
    line["channel"] = id_;
    line["message"] = message;
    print_line(line);
  }

 private:
  std::uint64_t id_;
};

class HarnessHost : public dispatch::Host {
 public:
  dispatch::ChannelPtr channel(std::uint64_t id) override { return std::make_shared<PrintChannel>(id); }
  void emit(std::string_view window, std::string_view event, const platform::Value& payload) override {
    platform::Value line = platform::Value::object();
    line["event"] = event;
    line["window"] = window;
    line["payload"] = payload;
    print_line(line);
  }
  void present(std::string_view) override {}
};

dispatch::Result run_one(const std::string& name, const platform::Value& args) {
  static HarnessHost host;
  std::promise<dispatch::Result> done;
  bool known = dispatch::is_command_name(name) &&
               dispatch::dispatch(app::table(), name, args, host, [&](dispatch::Result r) { done.set_value(std::move(r)); });
  dispatch::Result result;
  if (!known)
    result = std::unexpected(platform::Value(dispatch::is_command_name(name) ? dispatch::not_found(name)
                                                                             : dispatch::not_allowed(name)));
  else
    result = done.get_future().get();
  platform::Value line = platform::Value::object();
  if (result) line["answer"] = *result;
  else line["error"] = result.error();
  print_line(line);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: pellora-call NAME ['JSON'] | pellora-call --calls '[[NAME, JSON], ...]'\n";
    return 2;
  }
  platform::Value args = platform::Value::object();
  if (argc == 3) {
    args = platform::Value::parse(argv[2], nullptr, false);
    if (args.is_discarded()) {
      std::cerr << "pellora-call: the arguments are not JSON\n";
      return 2;
    }
  }
  bool ok = true;
  if (std::string(argv[1]) == "--calls") {
    if (!args.is_array()) {
      std::cerr << "pellora-call: --calls takes an array of [NAME, JSON] pairs\n";
      return 2;
    }
    for (const auto& call : args) {
      if (!call.is_array() || call.size() != 2 || !call[0].is_string()) {
        std::cerr << "pellora-call: --calls takes an array of [NAME, JSON] pairs\n";
        return 2;
      }
      ok = run_one(call[0].get<std::string>(), call[1]).has_value();
    }
  } else {
    ok = run_one(argv[1], args).has_value();
  }
  std::fflush(stdout);
  // Detached tasks may still run; leave without joining them.
  std::_Exit(ok ? 0 : 1);
}
