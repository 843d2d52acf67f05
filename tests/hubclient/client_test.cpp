#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fmt/format.h>

#include <future>
#include <set>
#include <thread>

#include "hub/auth.hpp"
#include "hub/client.hpp"
#include "hub/stand_in.hpp"
#include "hub/timing.hpp"
#include "hubclient/fixture.hpp"

using hubtest::open_fds;

using hub::HubClient;
using platform::Value;
using test_hub::Reply;
using namespace std::chrono_literals;

TEST(HubRequest, TokenBodyAndMethodReachTheHub) {
  test_hub::Hub hub;
  // The keys are given out of order to show that the body is sent sorted, as {"a":1,"b":2}.
  Value body = {{"b", 2}, {"a", 1}};
  auto echoed = HubClient(hub.url(), "tok").request("PATCH", "/things/1?x=y", &body);
  ASSERT_TRUE(echoed.has_value()) << echoed.error().display();
  EXPECT_EQ((*echoed)["method"], "PATCH");
  EXPECT_EQ((*echoed)["target"], "/things/1?x=y");
  EXPECT_EQ((*echoed)["authorization"], "Bearer tok");
  auto r = hub.requests().back();
  EXPECT_EQ(r.body, R"({"a":1,"b":2})");
  EXPECT_EQ(r.header("content-type"), "application/json");

  ASSERT_TRUE(HubClient(hub.url(), "").request("DELETE", "/things/1").has_value());
  r = hub.requests().back();
  EXPECT_EQ(r.method, "DELETE");
  // With an empty token, request() leaves the header out altogether; verify() differs and sends it
  // even then.
  EXPECT_FALSE(r.header("authorization").has_value());
  EXPECT_FALSE(r.header("content-type").has_value());
  EXPECT_EQ(r.body, "");

  ASSERT_TRUE(HubClient(hub.url(), "").request("POST", "/things").has_value());
  r = hub.requests().back();
  EXPECT_EQ(r.method, "POST");
  EXPECT_FALSE(r.header("content-type").has_value()) << "a body-less POST carries no form type";
}

TEST(HubRequest, EmptyAndBlankAnswersAreNullAndTextIsAStreamError) {
  test_hub::Hub hub;
  HubClient c(hub.url(), "");
  hub.answer("GET", "/empty", Reply{204, ""});
  // The form feed is not whitespace in JSON, so a parser alone would refuse this body. The client
  // has to recognize a blank answer before parsing.
  hub.answer("GET", "/blank", Reply{200, " \r\n\t\f\n", "text/plain"});
  hub.answer("GET", "/text", Reply{200, "hello", "text/plain"});
  hub.answer("GET", "/keys", Reply{200, R"({"z":1,"a":{"y":2,"b":3}})"});
  EXPECT_EQ(c.request("GET", "/empty").value(), Value());
  EXPECT_EQ(c.request("GET", "/blank").value(), Value());
  auto text = c.request("GET", "/text");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().kind(), hub::HubError::Kind::Stream);
  EXPECT_TRUE(text.error().display().starts_with("stream: ")) << text.error().display();
  // Sorting reaches nested objects too: b comes before y inside a.
  EXPECT_EQ(c.request("GET", "/keys").value().dump(), R"({"a":{"b":3,"y":2},"z":1})");
}

TEST(HubRequest, TheMethodIsCheckedBeforeThePathAndThePathBeforeTheHub) {
  test_hub::Hub hub;
  HubClient c(hub.url(), "");
  // Method and path are both wrong here, so the message reveals which check comes first. The next
  // call mends only the method and gets the path error.
  EXPECT_EQ(c.request("get", "/..").error().display(), "refused: method get");
  EXPECT_EQ(c.request("GET", "/..").error().display(), "refused: /.. is not a Hub path");
  EXPECT_TRUE(hub.requests().empty());
}

TEST(HubVerify, HealthWithoutTokenThenSessionsWithIt) {
  test_hub::Hub hub;
  hub.accept("good");
  EXPECT_TRUE(HubClient(hub.url() + "/", "good").verify().has_value());
  auto reqs = hub.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/health");
  // The health check goes out without the token, so a wrong address is noticed before any token is
  // sent there.
  EXPECT_FALSE(reqs[0].header("authorization").has_value());
  EXPECT_EQ(reqs[1].path, "/sessions");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer good");

  hub.clear_requests();
  EXPECT_EQ(HubClient(hub.url(), "").verify().error().display(), "auth: the Hub rejected the token");
  // Sent as "Bearer " (the server trims the blank).
  EXPECT_EQ(hub.requests().at(1).header("authorization"), "Bearer");
  // A failing health check ends verify() with that error, which names /health and not /sessions.
  hub.answer("GET", "/health", Reply{404, ""});
  EXPECT_EQ(HubClient(hub.url(), "good").verify().error().display(), "not_found: /health");
}

TEST(HubVerify, ABaseThatIsNoURLFailsAsUnreachable) {
  // Plain words, a host without a scheme and an empty string all count as unreachable, the same
  // kind as a closed port.
  for (const char* base : {"not a url", "hub.example", ""}) {
    auto got = HubClient(base, "t").verify();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), hub::HubError::Kind::Unreachable) << base;
  }
}

TEST(HubRequest, AClosedPortIsUnreachable) {
  // Only the number outlives the block; the Hub that held the port is gone before the request.
  int port;
  {
    test_hub::Hub hub;
    port = hub.port();
  }
  auto got = HubClient(fmt::format("http://127.0.0.1:{}", port), "").request("GET", "/x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), hub::HubError::Kind::Unreachable);
  EXPECT_TRUE(got.error().display().starts_with("unreachable: ")) << got.error().display();
}

// A Hub that takes the connection and never answers: every plain call ends
// with the stall limit instead of hanging.
TEST(HubTimeouts, ASilentHubEndsEveryPlainCall) {
  // Must come before the limit is changed, since it puts the earlier timing back when the test
  // ends, even after a failed assertion.
  hubtest::TimingGuard restore;
  hub::timing().stall = 300ms;
  test_hub::Hub hub;
  HubClient c(hub.url(), "tok");
  const std::string expected = "unreachable: the Hub sent nothing for 300 ms";
  // Three silences for three calls: verify() uses up just one, because it stops at its first
  // request.
  hub.silent_for(1h, 3);
  EXPECT_EQ(c.request("GET", "/x").error().display(), expected);
  EXPECT_EQ(c.verify().error().display(), expected);
  EXPECT_EQ(hub::auth::poll(c, "l1", "computer").error().display(), expected);
}

namespace {

// A socket that listens and never accepts: the kernel completes connections,
// nothing ever reads a request.
class Listener {
 public:
  // The port is left at zero, so the kernel picks a free one; getsockname() then reads it back for
  // url().
  Listener() {
    s_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(s_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(s_); }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

 private:
  int s_, port_;
};

}  // namespace

// Connecting succeeds here because the kernel completes the handshake from the backlog, so it is
// the wait for an answer that must run out.
TEST(HubTimeouts, AnUnacceptedConnectionEndsToo) {
  hubtest::TimingGuard restore;
  hub::timing().stall = 300ms;
  Listener hub;
  auto got = HubClient(hub.url(), "").request("GET", "/x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(), "unreachable: the Hub sent nothing for 300 ms");
}


// The listening socket stands in for the Hub so that only the client's own
// descriptors are new.
TEST(HubDescriptors, EveryDescriptorOfARequestIsCloseOnExec) {
  Listener hub;
  hubtest::TimingGuard restore;
  // Long enough that the request is still open when the snapshot is taken after 300 ms, yet short
  // enough that get() returns soon after.
  hub::timing().stall = 2s;
  // Taken after the listener exists, so its descriptor counts as old and is skipped below.
  auto before = open_fds();
  auto pending = std::async(std::launch::async, [&] { return HubClient(hub.url(), "").request("GET", "/x"); });
  std::this_thread::sleep_for(300ms);
  auto during = open_fds();
  // The result is ignored, as the request can only time out; the call just waits for the thread to
  // finish.
  pending.get();
  int fresh = 0;
  for (auto [fd, cloexec] : during) {
    if (before.contains(fd)) continue;
    ++fresh;
    EXPECT_TRUE(cloexec) << "descriptor " << fd << " is inherited by children";
  }
  // Without this the test would pass even if the snapshot had missed the request and the loop had
  // checked nothing.
  EXPECT_GT(fresh, 0);
}
