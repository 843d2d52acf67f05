// JSON from a hostile Hub or caller: too deep, or cut short by a NUL byte.
// Each is refused with an error and the program goes on.
#include <gtest/gtest.h>

#include "hubclient/fixture.hpp"

using hubtest::HubTest;
using platform::Value;
using test_hub::Event;
using test_hub::Reply;

namespace {

// Balanced empty arrays, one inside the other: deep(3) is "[[[]]]".
std::string deep(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

using namespace std::string_literals;

}  // namespace

class OutsideJson : public HubTest {};

TEST_F(OutsideJson, HubAnswersTooDeepOrHoldingANulAreErrors) {
  sign_in();
  hub_.answer("GET", "/deep", Reply{200, deep(100000)});
  // The s suffix makes a std::string that keeps the NUL and what follows it. As a plain literal
  // the body would end at the NUL and be the valid object {"v":1}.
  hub_.answer("GET", "/nul", Reply{200, "{\"v\":1}\0{\"w\":2}"s});
  // 500 levels stay under the limit of 1000, so this answer must come back unchanged.
  hub_.answer("GET", "/fine", Reply{200, deep(500)});
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"/deep", "stream: JSON nested deeper than 1000 levels"},
      {"/nul", "stream: JSON text holding a NUL byte"},
  };
  for (const auto& c : cases) {
    auto r = call("hub_request", {{"method", "GET"}, {"path", c.path}});
    EXPECT_EQ(r.exit_code, 1) << c.path << r.stderr_text;
    EXPECT_EQ(r.last()["error"]["message"], c.message) << r.last();
  }
  auto fine = call("hub_request", {{"method", "GET"}, {"path", "/fine"}});
  EXPECT_EQ(fine.exit_code, 0);
  EXPECT_EQ(fine.last()["answer"].dump(), deep(500));
}

TEST_F(OutsideJson, TurnEventsTooDeepOrHoldingANulAreSkippedAndNotCounted) {
  sign_in();
  auto t = test_hub::simple_turn("t1", {{{"type", "token"}, {"text", "a"}}});
  // Ids 3 and 4: neither is JSON, so neither ends the turn nor moves the cursor.
  t.events.insert(t.events.begin() + 2, Event::bytes("id: 3\ndata: {\"type\":\"message_done\"}\0{}\n\n"s));
  t.events.insert(t.events.begin() + 3, Event::bytes("id: 4\ndata: " + deep(100000) + "\n\n"));
  // The script now runs: turn start, token a, two unreadable events, token b, then the rest of the
  // turn.
  t.events.insert(t.events.begin() + 4, Event::json({{"type", "token"}, {"text", "b"}}));
  hub_.script_turn(t);
  // Cuts the stream after four events, the last two of them unreadable. The resume must therefore
  // ask for what follows event 2, not 4.
  hub_.drop_after(4);
  auto r = call("send_turn", {{"sessionId", "s1"}, {"body", {{"text", "x"}}}, {"onEvent", "__CHANNEL__:1"}});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  std::vector<std::string> seen;
  // Type and text are glued together, so a token event with text "a" is seen as "tokena".
  for (const auto& l : r.lines)
    if (l.contains("message")) seen.push_back(l["message"].value("type", "?") + l["message"].value("text", ""));
  EXPECT_EQ(seen, (std::vector<std::string>{"turn_start", "tokena", "reconnecting", "tokenb", "message_done"}));
  EXPECT_EQ(hub_.requests_to("/sessions/").at(1).target, "/sessions/s1/turns/t1/events?after=2");
}

TEST_F(OutsideJson, HarnessArgumentsTooDeepAreRefused) {
  Value v = Value::array();
  // Each pass wraps the value in one more array: 5000 passes around the empty one give 5001
  // levels.
  for (int i = 0; i < 5000; ++i) v = Value::array({std::move(v)});
  auto r = call("launch_mark", {{"step", v}});
  // Refused arguments exit with 2, while a command that ran and failed exits with 1 as in the
  // first test.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.stderr_text.find("JSON nested deeper than 1000 levels"), std::string::npos) << r.stderr_text;
}
