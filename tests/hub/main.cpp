// pellora-test-hub: the stand-in Hub as a program, to try Pellora by hand
// without a real Hub. Listens on 127.0.0.1 only.
//
//   pellora-test-hub [--port N] [--token T]...
//
// Tokens given with --token are accepted at once; a device sign-in answers
// "pending" once, then "ok" with a fresh token. Turns echo the posted text.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "hub/stand_in.hpp"

namespace {
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }
}  // namespace

int main(int argc, char** argv) {
  int port = 8470;
  std::vector<std::string> tokens;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (a == "--token" && i + 1 < argc) tokens.push_back(argv[++i]);
    else {
      std::cerr << "usage: pellora-test-hub [--port N] [--token T]...\n";
      return 2;
    }
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  try {
    test_hub::Hub hub(port);
    for (const auto& t : tokens) hub.accept(t);
    int logins = 0;
    // Every poll of a new login: one "pending", then "ok" with its own token.
    hub.route("POST", "/auth/login/poll", [&hub, &logins](const test_hub::Recorded&) {
      static int polls = 0;
      if (++polls % 2 == 1) return test_hub::Reply::json(200, {{"state", "pending"}});
      std::string token = "signed-in-" + std::to_string(++logins);
      hub.accept(token);
      return test_hub::Reply::json(200, {{"state", "ok"}, {"token", token}, {"email", "you@example.com"}});
    });
    std::cout << "stand-in Hub on " << hub.url() << std::endl;
    while (!stop_requested) ::pause();
  } catch (const std::exception& e) {
    std::cerr << "pellora-test-hub: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
