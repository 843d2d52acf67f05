#include <gtest/gtest.h>

#include <fmt/format.h>

#include "hub/timing.hpp"
#include "hub/turns.hpp"
#include "hubclient/fixture.hpp"

using hubtest::HubTest;
using platform::Value;
using test_hub::Event;
using test_hub::Reply;
using test_hub::Turn;
using namespace std::chrono_literals;

namespace {

// The 7 at the end of `onEvent` is the channel number that `messages` expects on each line.
const Value SEND = {{"sessionId", "s1"}, {"body", {{"text", "hello"}, {"turn_key", "k1"}}}, {"onEvent", "__CHANNEL__:7"}};

// `after` is the number of the last event already seen: the stream begins with the one above it,
// and 0 asks for the whole turn.
Value attach(const std::string& turn, std::uint64_t after) {
  return {{"sessionId", "s1"}, {"turnId", turn}, {"after", after}, {"onEvent", "__CHANNEL__:7"}};
}

// The channel messages of a harness run, then its last line.
std::vector<Value> messages(const testing_support::CallResult& r) {
  // The closing line with the answer or error has no `channel` and is left out, so tests read it
  // through `last()`.
  std::vector<Value> out;
  for (const auto& l : r.lines)
    if (l.contains("channel")) {
      EXPECT_EQ(l["channel"], 7);
      out.push_back(l["message"]);
    }
  return out;
}

std::vector<std::string> types(const std::vector<Value>& events) {
  std::vector<std::string> out;
  // Shortens an event to its type plus any text, such as `token:a`, so a whole stream compares as
  // a list of words. Session ids and attempt numbers are lost here and need checks of their own.
  for (const auto& e : events) out.push_back(e.value("type", "?") + (e.contains("text") ? ":" + e["text"].get<std::string>() : ""));
  return out;
}

Value tok(const std::string& text) { return {{"type", "token"}, {"text", text}}; }

// The numbering many tests count with: `turn_start` is 1, a to d are 2 to 5, and `message_done` is
// 6.
Turn four_tokens(const std::string& id) { return test_hub::simple_turn(id, {tok("a"), tok("b"), tok("c"), tok("d")}); }

}  // namespace

class Turns : public HubTest {};

TEST_F(Turns, SendTurnStreamsEveryEventUnchangedAndEndsAtMessageDone) {
  sign_in();
  Turn t = test_hub::simple_turn("t1", {{{"type", "tool_start"}, {"tool", "x"}, {"inputs", {{"z", 1}, {"a", {1, 2}}}}}});
  // A line starting with a colon is a comment in an event stream, so it must not reach the
  // channel. Of the five entries now in the script, three are passed on.
  t.events.insert(t.events.begin() + 1, Event::bytes(": keep-alive\n\n"));
  t.events.push_back(Event::json(tok("after the end")));  // never reaches the UI
  hub_.script_turn(t);
  auto r = call("send_turn", SEND);
  EXPECT_EQ(r.last(), Value({{"answer", nullptr}}));
  auto got = messages(r);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].dump(), R"({"turn_id":"t1","type":"turn_start"})");
  EXPECT_EQ(got[1].dump(), R"({"inputs":{"a":[1,2],"z":1},"tool":"x","type":"tool_start"})");
  EXPECT_EQ(got[2]["type"], "message_done");

  auto posts = hub_.requests_to("/sessions/");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].path, "/sessions/s1/turns");
  EXPECT_EQ(posts[0].header("authorization"), "Bearer tok-A");
  EXPECT_EQ(posts[0].header("accept"), "text/event-stream");
  EXPECT_EQ(posts[0].header("content-type"), "application/json");
  // The `body` argument goes out as it is, without the session id or channel around it.
  EXPECT_EQ(posts[0].body, R"({"text":"hello","turn_key":"k1"})");
}

TEST_F(Turns, EventsThatArriveTogetherReachTheChannelTogetherInOrder) {
  // The page's channel wakes the window's main loop for each hand-off: one
  // per event made a burst of small events cost more there than the events.
  sign_in();
  // One block of bytes holds all 2,000 events, so they reach the client in large reads and not one
  // by one.
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += fmt::format("data: {{\"seq\":{},\"type\":\"token\"}}\n\n", i);
  Turn t = test_hub::simple_turn("t1", {});
  t.events.insert(t.events.begin() + 1, Event::bytes(burst));
  hub_.script_turn(t);
  auto r = hubtest::run("send_turn", SEND);
  ASSERT_TRUE(r.result.has_value()) << r.result.error();
  // The burst plus `turn_start` and `message_done`. The start event takes place 0, hence the `+ 1`
  // in the loop below.
  ASSERT_EQ(r.messages.size(), 2002u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(r.messages[static_cast<std::size_t>(i) + 1], Value({{"seq", i}, {"type", "token"}})) << i;
  EXPECT_EQ(r.messages.back()["type"], "message_done");
  std::size_t total = 0;
  // Each entry of `deliveries` is the number of messages in one hand-off; together they must
  // account for every message, so that grouping loses none.
  for (auto n : r.deliveries) total += n;
  EXPECT_EQ(total, r.messages.size());
  // About 70 KB arrive in a few reads of the stream.
  EXPECT_LT(r.deliveries.size(), 100u) << "hand-offs for 2002 events";
}

TEST_F(Turns, ADroppedStreamReconnectsOnceAndDeliversTheRestExactlyOnce) {
  sign_in();
  hub_.script_turn(four_tokens("t1"));
  // The stream breaks after `turn_start`, a and b, so the client has seen number 3 and asks for
  // `after=3`, which begins with c. It uses a GET, as a second POST would start another turn.
  hub_.drop_after(3);
  auto r = call("send_turn", SEND);
  EXPECT_EQ(r.last(), Value({{"answer", nullptr}}));
  auto got = messages(r);
  EXPECT_EQ(types(got), (std::vector<std::string>{"turn_start", "token:a", "token:b", "reconnecting", "token:c",
                                                  "token:d", "message_done"}));
  EXPECT_EQ(got[3].dump(), R"({"attempt":1,"session_id":"s1","type":"reconnecting"})");
  auto reqs = hub_.requests_to("/sessions/");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/sessions/s1/turns/t1/events?after=3");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer tok-A");
  EXPECT_EQ(reqs[1].header("accept"), "text/event-stream");
}

TEST_F(Turns, RepeatedEventsAfterAReconnectionAreDropped) {
  sign_in();
  hub_.script_turn(four_tokens("t1"));
  hub_.drop_after(4);
  // The first stream ends with c, number 4. The repeats sent after reconnecting are not above 4
  // and are dropped, so d is the next event passed on.
  hub_.replay_duplicates(3);
  auto got = messages(call("send_turn", SEND));
  EXPECT_EQ(types(got), (std::vector<std::string>{"turn_start", "token:a", "token:b", "token:c", "reconnecting",
                                                  "token:d", "message_done"}));
}

TEST_F(Turns, DataBetweenFailuresStartsTheCountAgain) {
  sign_in();
  hub_.script_turn(four_tokens("t1"));
  // Two drops with events between them. Both count as attempt 1, because data resets the count;
  // failures in a row would give 1, 2.
  hub_.drop_after(2, 2);
  auto got = messages(call("send_turn", SEND));
  std::vector<Value> attempts;
  for (const auto& e : got)
    if (e["type"] == "reconnecting") attempts.push_back(e["attempt"]);
  EXPECT_EQ(attempts, (std::vector<Value>{1, 1}));
  EXPECT_EQ(got.back()["type"], "message_done");
}

// An event whose data is not JSON is neither passed on nor counted.
TEST_F(Turns, NonJsonEventsAreSkippedAndNotCounted) {
  sign_in();
  Turn t = test_hub::simple_turn("t1", {tok("a")});
  Event bad;
  bad.data = "{not json";
  t.events.insert(t.events.begin() + 2, bad);  // id 3
  Event empty;
  empty.data = "";
  t.events.insert(t.events.begin() + 3, empty);  // id 4
  hub_.script_turn(t);
  hub_.drop_after(4);
  auto r = call("send_turn", SEND);
  EXPECT_EQ(types(messages(r)), (std::vector<std::string>{"turn_start", "token:a", "reconnecting", "message_done"}));
  // Numbers 3 and 4 were received but hold no JSON, so the last number counted is 2. The Hub sends
  // both again and they are skipped again, which costs nothing and leaves `message_done` to end
  // the turn.
  EXPECT_EQ(hub_.requests_to("/sessions/").at(1).target, "/sessions/s1/turns/t1/events?after=2");
}

TEST_F(Turns, AttachFollowsARunningTurnFromAfter) {
  sign_in();
  hub_.script_turn(four_tokens("t1"));
  // Runs the turn to its end first, so that the Hub holds its events for the attach.
  ASSERT_EQ(call("send_turn", SEND).last(), Value({{"answer", nullptr}}));
  auto r = call("attach_turn", attach("t1", 3));
  EXPECT_EQ(r.last(), Value({{"answer", nullptr}}));
  EXPECT_EQ(types(messages(r)), (std::vector<std::string>{"token:c", "token:d", "message_done"}));
  EXPECT_EQ(hub_.requests_to("/sessions/").back().target, "/sessions/s1/turns/t1/events?after=3");
}

// On an events request an ending event at or below the last id seen is a
// repeat: dropped, and the turn goes on.
TEST_F(Turns, ARepeatedEndingEventDoesNotEndAnAttachedTurn) {
  sign_in();
  Turn t = test_hub::simple_turn("t1", {tok("a")});
  Event early_end = Event::json({{"type", "message_done"}, {"content", "old"}});
  // Reads as 2, the number token a already had, so this ending event counts as a repeat. The next
  // two events have no usable number, one lacking it and one being negative, and are passed on
  // because nothing shows them to be repeats.
  early_end.id = "+2";
  Event no_id = Event::json(tok("no id"));
  no_id.numbered = false;
  Event odd_id = Event::json(tok("odd id"));
  odd_id.id = "-1";
  t.events.insert(t.events.begin() + 2, {early_end, no_id, odd_id});
  hub_.script_turn(t);
  ASSERT_EQ(call("send_turn", {{"sessionId", "s1"}, {"body", Value::object()}, {"onEvent", "__CHANNEL__:7"}}).last(),
            Value({{"answer", nullptr}}));
  auto r = call("attach_turn", attach("t1", 0));
  EXPECT_EQ(types(messages(r)),
            (std::vector<std::string>{"turn_start", "token:a", "token:no id", "token:odd id", "message_done"}));
}

TEST_F(Turns, AGoneTurnSendsTheGoneEventAndEndsWell) {
  sign_in();
  hub_.script_turn(four_tokens("t1"));
  call("send_turn", SEND);
  hub_.forget_turn("t1");
  auto r = call("attach_turn", attach("t1", 2));
  // A turn the Hub has lost is told to the page as an event that is not retryable, while the
  // command itself succeeds. An error here would report the same loss twice.
  EXPECT_EQ(r.last(), Value({{"answer", nullptr}}));
  auto got = messages(r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dump(),
            R"({"kind":"gone","message":"The Pellora server no longer has this reply (it restarted). The chat shows how it ended.","retryable":false,"session_id":"s1","type":"error"})");
}

TEST_F(Turns, APostThatFailsIsNeverRepeated) {
  sign_in();
  hub_.answer("POST", "/sessions/s1/turns", Reply{404, "{}"});
  auto r = call("send_turn", SEND);
  EXPECT_EQ(r.last(), Value({{"error", "not_found: /sessions/s1/turns"}}));
  EXPECT_TRUE(messages(r).empty());
  // A 503 is retried on the events request but not on this POST: the Hub may have begun the turn,
  // and sending it again could start a second one. The count of 2 below is one request for each of
  // the two calls.
  hub_.answer("POST", "/sessions/s1/turns", Reply{503, R"({"detail":"busy"})"});
  EXPECT_EQ(call("send_turn", SEND).last(), Value({{"error", "busy"}}));
  EXPECT_EQ(hub_.requests_to("/sessions/").size(), 2u);
}

TEST_F(Turns, OnReconnectionA503IsRetriedAndA500Ends) {
  sign_in();
  hub_.script_turn(four_tokens("t1"));
  hub_.drop_after(2);
  // The fault applies only to the events path, so the POST succeeds and the first reconnection
  // fails. No data came in between, so the next attempt is number 2.
  hub_.fail_next(1, 503, "", "/sessions/s1/turns/t1/events");
  auto r = call("send_turn", SEND);
  EXPECT_EQ(r.last(), Value({{"answer", nullptr}}));
  std::vector<Value> attempts;
  for (const auto& e : messages(r))
    if (e["type"] == "reconnecting") attempts.push_back(e["attempt"]);
  EXPECT_EQ(attempts, (std::vector<Value>{1, 2}));

  hub_.script_turn(four_tokens("t2"));
  hub_.drop_after(2);
  hub_.fail_next(1, 500, "boom", "/sessions/s1/turns/t2/events");
  r = call("send_turn", SEND);
  // A 500 on reconnection ends the turn with the Hub's text as the error, after a single
  // `reconnecting` message.
  EXPECT_EQ(r.last(), Value({{"error", "http 500: boom"}}));
  EXPECT_EQ(types(messages(r)), (std::vector<std::string>{"turn_start", "token:a", "reconnecting"}));
}

TEST_F(Turns, WithoutSettingsNothingIsSent) {
  EXPECT_EQ(call("send_turn", SEND).last(), Value({{"error", "settings: not configured"}}));
  // With the address in place the error moves on to the missing token: both are checked before any
  // request is made.
  write_settings(hub_.url());
  EXPECT_EQ(call("attach_turn", attach("t1", 0)).last(), Value({{"error", "settings: no token in the keyring"}}));
  EXPECT_TRUE(hub_.requests().empty());
}

// ---- with the clocks scaled down (in this process) ----

TEST_F(Turns, AStreamThatFallsSilentReconnects) {
  sign_in();
  // The Hub stalls for an hour, so only the client's own limit on silence can end the wait. The
  // wait before reconnecting is shortened as well.
  hub::timing().silence = 300ms;
  hub::timing().backoff_unit = 1ms;
  hub_.script_turn(four_tokens("t1"));
  hub_.stall_after(2, 1h);
  auto ran = hubtest::run("send_turn", SEND);
  ASSERT_TRUE(ran.result.has_value()) << ran.result.error();
  EXPECT_EQ(types(ran.messages), (std::vector<std::string>{"turn_start", "token:a", "reconnecting", "token:b", "token:c",
                                                           "token:d", "message_done"}));
  EXPECT_EQ(hub_.requests_to("/sessions/").at(1).target, "/sessions/s1/turns/t1/events?after=2");
}

TEST_F(Turns, AnEndedStreamWithoutItsEndReconnects) {
  sign_in();
  hub::timing().backoff_unit = 1ms;
  Turn t = four_tokens("t1");
  t.events.pop_back();  // no message_done: the stream ends cleanly before the turn's end
  hub_.script_turn(t);
  // Each reconnection ends cleanly too but brings nothing new, so the time without data passes 50
  // ms and the turn fails. Without `message_done` a clean end is not taken as the end of the turn.
  hub::timing().give_up = 50ms;
  auto ran = hubtest::run("send_turn", SEND);
  ASSERT_FALSE(ran.result.has_value());
  EXPECT_EQ(ran.result.error(), "stream: " + std::string(hub::turns::GIVE_UP));
}

// Failures without data for more than 120 s end the turn: delays of 1, 2, 4,
// 8, 10, 10 ... seconds, on a clock that moves only when the run sleeps.
TEST_F(Turns, FailuresWithoutDataGiveUpAfter120Seconds) {
  int port;
  {
    // The Hub is started only to learn a free port and is gone after the block, so connections to
    // that port are refused.
    test_hub::Hub gone;
    port = gone.port();
  }
  sign_in("tok-A", fmt::format("http://127.0.0.1:{}", port));
  // Shared pointers, because the two functions below are stored in `hub::timing()` and must not
  // refer to locals that may be gone.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  auto slept = std::make_shared<std::vector<long long>>();
  hub::timing().now = [now] { return *now; };
  hub::timing().sleep = [now, slept](std::chrono::milliseconds d) {
    slept->push_back(d.count() / 1000);
    *now += d;
  };
  auto ran = hubtest::run("attach_turn", attach("t1", 5));
  ASSERT_FALSE(ran.result.has_value());
  EXPECT_EQ(ran.result.error(), "stream: " + std::string(hub::turns::GIVE_UP));
  // The first 14 waits add up to 115 s, not yet over 120, so one more follows. That brings the
  // clock to 125 s, and the next failure gives up.
  EXPECT_EQ(*slept, (std::vector<long long>{1, 2, 4, 8, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}));
  ASSERT_EQ(ran.messages.size(), 15u);
  // One message for each wait, numbered from 1 without a reset, since no data ever arrives.
  for (std::size_t i = 0; i < ran.messages.size(); ++i) EXPECT_EQ(ran.messages[i], hub::turns::reconnecting_event("s1", i + 1));
}

TEST(TurnEvents, EventNumbers) {
  using hub::turns::event_number;
  EXPECT_EQ(event_number("0"), 0u);
  EXPECT_EQ(event_number("+17"), 17u);
  // The largest 64-bit number is still accepted. One more is refused instead of wrapping round to
  // 0, which would make new events look like repeats.
  EXPECT_EQ(event_number("18446744073709551615"), 18446744073709551615u);
  // One leading plus is allowed, but only with digits after it. Spaces, letters, fractions and a
  // minus give no number at all, not the part that could be read.
  for (const char* bad : {"", "+", "-1", "18446744073709551616", "1.0", " 1", "1a", "++1"})
    EXPECT_EQ(event_number(bad), std::nullopt) << bad;
}
