// pellora-call NAME 'JSON': runs one command through the real dispatcher and
// bodies without a window. Prints one line per channel message, then the answer
// or the error. `pellora-call -` runs one {"cmd", "args"} object per line of
// standard input, one after the other in one process, so that what the program
// keeps in memory between calls carries over. pellora-call --calls
// '[[NAME, JSON], ...]' does the same with the calls in its arguments, so a
// program started again with them (the updater's restart) runs the same calls.
// Test-only: built with the tests, never installed.
#include <cstdio>
#include <future>
#include <string>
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

// One command, run to its end: its channel lines are printed as they come,
// then the answer line. False when it answered an error.
bool run(const std::string& name, const platform::Value& args) {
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
  return result.has_value();
}

// Reads calls from standard input until it ends; a line that is not a call
// answers an error line and the next one runs.
int run_lines() {
  bool all = true;
  for (std::string text; std::getline(std::cin, text);) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = platform::parse_outside_ordered(text);
    auto call = parsed ? std::move(*parsed) : platform::Value();
    if (!parsed || !call.is_object() || !call.contains("cmd") || !call["cmd"].is_string() ||
        (call.contains("args") && !call["args"].is_object())) {
      platform::Value line = platform::Value::object();
      line["error"] = "pellora-call: each line is {\"cmd\": NAME, \"args\": {...}}";
      print_line(line);
      all = false;
      continue;
    }
    all = run(call["cmd"].get<std::string>(), call.value("args", platform::Value::object())) && all;
  }
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc >= 2 ? argv[1] : "";
  if (argc < 2 || argc > 3 || (first == "-" && argc != 2) || (first == "--calls" && argc != 3)) {
    std::cerr << "usage: pellora-call NAME ['JSON'] | pellora-call - | pellora-call --calls '[[NAME, JSON], ...]'\n";
    return 2;
  }
  int code;
  if (first == "-") {
    code = run_lines();
  } else {
    platform::Value args = platform::Value::object();
    if (argc == 3) {
      auto parsed = platform::parse_outside_ordered(argv[2]);
      if (!parsed) {
        std::cerr << "pellora-call: the arguments are not JSON: " << parsed.error() << "\n";
        return 2;
      }
      args = std::move(*parsed);
    }
    if (first == "--calls") {
      bool well_formed = args.is_array();
      for (const auto& call : args)
        well_formed = well_formed && call.is_array() && call.size() == 2 && call[0].is_string();
      if (!well_formed) {
        std::cerr << "pellora-call: --calls takes an array of [NAME, JSON] pairs\n";
        return 2;
      }
      bool all = true;
      for (const auto& call : args) all = run(call[0].get<std::string>(), call[1]) && all;
      code = all ? 0 : 1;
    } else {
      code = run(first, args) ? 0 : 1;
    }
  }
  std::fflush(stdout);
  // Detached tasks may still run; leave without joining them.
  std::_Exit(code);
}
