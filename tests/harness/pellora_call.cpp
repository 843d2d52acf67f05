// pellora-call NAME 'JSON': runs one command through the real dispatcher and
// bodies without a window. Prints one line per channel message, then the answer
// or the error. Test-only: built with the tests, never installed.
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>

#include "app/command_table.hpp"
#include "dispatch/dispatch.hpp"

namespace {

std::mutex out_lock;

void print_text(std::string_view line) {
  std::lock_guard g(out_lock);
  std::cout << line << '\n' << std::flush;
}

void print_line(const platform::Value& v) { print_text(v.dump()); }

class PrintChannel : public dispatch::Channel {
 public:
  explicit PrintChannel(std::uint64_t id) : id_(id) {}
  void send(const platform::Value& message) override {
    platform::Value line = platform::Value::object();
    line["channel"] = id_;
    line["message"] = message;
    print_line(line);
  }
  // The same line as `send` prints, written around the text.
  void send_text(std::string json) override {
    std::lock_guard g(out_lock);
    std::cout << "{\"channel\":" << id_ << ",\"message\":" << json << "}\n" << std::flush;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: pellora-call NAME ['JSON']\n";
    return 2;
  }
  platform::Value args = platform::Value::object();
  if (argc == 3) {
    auto parsed = platform::parse_outside_ordered(argv[2]);
    if (!parsed) {
      std::cerr << "pellora-call: the arguments are not JSON: " << parsed.error() << "\n";
      return 2;
    }
    args = std::move(*parsed);
  }
  static HarnessHost host;
  std::promise<dispatch::Result> done;
  std::string name = argv[1];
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
  std::fflush(stdout);
  // Detached tasks may still run; leave without joining them.
  std::_Exit(result ? 0 : 1);
}
