// The stand-in Hub as a person starts it: a port another Hub holds is refused
// (never shared), and each request it answers is logged.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "hub/client.hpp"
#include "hub/stand_in.hpp"

TEST(StandInHub, ABusyPortIsRefusedNotShared) {
  test_hub::Hub first;
  std::string message;
  try {
    test_hub::Hub second(first.port());
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "127.0.0.1:" + std::to_string(first.port()) +
                         " is already in use (another stand-in Hub?): choose another --port, or 0 for any free one");
  // Every request still reaches the first one.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(hub::HubClient(first.url(), "").request("GET", "/x").has_value());
  EXPECT_EQ(first.requests().size(), 4u);
}

TEST(StandInHub, LogsOneLinePerRequest) {
  test_hub::Hub hub;
  std::mutex m;
  std::vector<std::string> lines;
  hub.log_requests([&](const std::string& line) {
    std::lock_guard g(m);
    lines.push_back(line);
  });
  hub.answer("GET", "/gone", test_hub::Reply{404, ""});
  ASSERT_TRUE(hub::HubClient(hub.url(), "").request("POST", "/things?a=1").has_value());
  ASSERT_FALSE(hub::HubClient(hub.url(), "").request("GET", "/gone").has_value());
  hub.stop();  // the lines are written once each answer is sent: after this, all are in
  std::lock_guard g(m);
  EXPECT_EQ(lines, (std::vector<std::string>{"POST /things?a=1 200", "GET /gone 404"}));
}
