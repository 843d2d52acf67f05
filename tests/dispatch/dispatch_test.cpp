/*
 * Checks how a command's JSON arguments are read and how failures are worded, from two sides. Some
 * tests run the real harness and look at its answer lines and exit code; the others call read_args
 * directly with a made-up command that declares an argument of every kind. The error texts are
 * compared whole, so a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <set>

#include "dispatch/dispatch.hpp"
#include "support/support.hpp"

using testing_support::call;

// `args` is JSON text, parsed just before the call; `error` is the complete text expected.
struct ArgCase {
  const char* name;
  const char* args;
  const char* error;
};

// An empty array reads like an empty object, as a missing key, while null for a required string is
// a type error. The unknown command is turned down by the permission check, before any argument is
// looked at.
TEST(Dispatcher, ArgumentErrorsThroughTheHarness) {
  const ArgCase cases[] = {
      {"launch_mark", "{}", "invalid args `step` for command `launch_mark`: command launch_mark missing required key step"},
      {"launch_mark", "[]", "invalid args `step` for command `launch_mark`: command launch_mark missing required key step"},
      {"launch_mark", R"({"step": 5})", "invalid args `step` for command `launch_mark`: invalid type: integer `5`, expected a string"},
      {"launch_mark", R"({"step": null})", "invalid args `step` for command `launch_mark`: invalid type: null, expected a string"},
      {"no_such_command", "{}", "Command no_such_command not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, platform::Value::parse(c.args));
    EXPECT_EQ(r.exit_code, 1) << c.args;
    EXPECT_EQ(r.last(), platform::Value({{"error", c.error}})) << c.args;
  }
}

TEST(Dispatcher, SeveralCallsInOneHarnessRun) {
  using V = platform::Value;
  // Four lines in one run: a good call, a string that is no call at all, a call without its step,
  // and a good call. A bad line gets its own error and doesn't stop the ones after it.
  auto r = testing_support::calls({V{{"cmd", "launch_mark"}, {"args", {{"step", "one"}}}}, V("not a call"),
                                   V{{"cmd", "launch_mark"}, {"args", V::object()}},
                                   V{{"cmd", "launch_mark"}, {"args", {{"step", "two"}}}}});
  std::vector<std::string> lines;
  for (auto& l : r.lines) lines.push_back(l.dump());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"answer":null})",
                       R"({"error":"pellora-call: each line is {\"cmd\": NAME, \"args\": {...}}"})",
                       R"({"error":"invalid args `step` for command `launch_mark`: command launch_mark missing required key step"})",
                       R"({"answer":null})"}));
  // One failed call is enough for exit code 1, even when the last call succeeded.
  EXPECT_EQ(r.exit_code, 1) << "a call answered an error";
}

// Both steps get null and exit code 0, so a caller can't tell from the answer what became of its
// step. The state folder is a temporary one, which keeps the test out of the user's own.
TEST(Dispatcher, LaunchMarkAnswersNullEvenForARefusedStep) {
  testing_support::TempDir dir;
  for (const char* step : {"script started", "bad;step"}) {
    auto r = call("launch_mark", {{"step", step}}, {{"XDG_STATE_HOME", dir.path().string()}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.last(), platform::Value({{"answer", nullptr}}));
  }
}

namespace {

// read_args needs a host to turn a channel string into a channel. This one hands back null, and a
// well-formed "__CHANNEL__:7" is still read, so only the string's form decides whether reading
// succeeds.
class NoHost : public dispatch::Host {
 public:
  dispatch::ChannelPtr channel(std::uint64_t) override { return nullptr; }
  void emit(std::string_view, std::string_view, const platform::Value&) override {}
  void present(std::string_view) override {}
};

using dispatch::Kind;

// One declaration of every kind, in the order they are read.
const dispatch::Command READER{"reader_check",
                               dispatch::Runs::task,
                               {{"s", Kind::string},
                                {"n", Kind::u64},
                                {"b", Kind::boolean, true},
                                {"j", Kind::any},
                                {"l", Kind::strings, true},
                                {"v", Kind::values, true},
                                {"c", Kind::channel, true}},
                               {}};

// For example, detail("n", "X") gives "invalid args `n` for command `reader_check`: X". Errors
// about a channel's format have no such prefix and are written out in the table.
std::string detail(std::string_view key, std::string_view text) {
  return fmt::format("invalid args `{}` for command `reader_check`: {}", key, text);
}

}  // namespace

// The order that counts is that of READER's declaration, not of the JSON: {"n": -1} reports the
// missing s, not the bad n. Arguments marked true there may be missing or null. Keys the command
// doesn't declare are ignored, and n takes the whole unsigned 64-bit range, up to
// 18446744073709551615.
TEST(Dispatcher, ReadsArgumentsInOrderWithTheReadersTexts) {
  struct Case {
    const char* args;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {R"({"s": "x", "n": 0, "j": null})", ""},
      {R"({"s": "x", "n": 18446744073709551615, "j": {}, "b": null, "l": null, "v": null, "c": null, "other": 1})", ""},
      {R"({"s": "x", "n": 1, "j": 1, "l": ["a"], "v": [1, "a", null], "c": "__CHANNEL__:7"})", ""},
      // The first failure ends the reading: later keys are not looked at.
      {R"({"n": -1})", detail("s", "command reader_check missing required key s")},
      {R"({"s": 1, "n": -1})", detail("s", "invalid type: integer `1`, expected a string")},
      {R"({"s": true})", detail("s", "invalid type: boolean `true`, expected a string")},
      {R"({"s": [], "n": 1})", detail("s", "invalid type: sequence, expected a string")},
      {R"({"s": {}})", detail("s", "invalid type: map, expected a string")},
      {R"({"s": "x", "n": -1})", detail("n", "invalid value: integer `-1`, expected u64")},
      {R"({"s": "x", "n": 2.5})", detail("n", "invalid type: floating point `2.5`, expected u64")},
      {R"({"s": "x", "n": "1"})", detail("n", "invalid type: string \"1\", expected u64")},
      {R"({"s": "x", "n": null})", detail("n", "invalid type: null, expected u64")},
      {R"({"s": "x", "n": 1})", detail("j", "command reader_check missing required key j")},
      {R"({"s": "x", "n": 1, "j": 1, "b": 0})", detail("b", "invalid type: integer `0`, expected a boolean")},
      {R"({"s": "x", "n": 1, "j": 1, "l": "a"})", detail("l", "invalid type: string \"a\", expected a sequence")},
      {R"({"s": "x", "n": 1, "j": 1, "l": ["a", 2]})", detail("l", "invalid type: integer `2`, expected a string")},
      {R"({"s": "x", "n": 1, "j": 1, "v": {}})", detail("v", "invalid type: map, expected a sequence")},
      {R"({"s": "x", "n": 1, "j": 1, "c": 7})", detail("c", "invalid type: integer `7`, expected a string")},
      // A channel string of the wrong form has its own text, without the prefix.
      {R"({"s": "x", "n": 1, "j": 1, "c": "7"})",
       "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"s": "x", "n": 1, "j": 1, "c": "__CHANNEL__:"})",
       "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
      {R"({"s": "x", "n": 1, "j": 1, "c": "__CHANNEL__:1x"})",
       "invalid channel value `__CHANNEL__:1x`, expected a string in the `__CHANNEL__:ID` format"},
  };
  NoHost host;
  for (const auto& c : cases) {
    auto read = dispatch::read_args(READER, platform::Value::parse(c.args), host);
    if (c.error.empty()) {
      // error() may only be called when reading failed, hence the choice inside the message.
      EXPECT_TRUE(read.has_value()) << c.args << " " << (read ? "" : read.error().dump());
    } else {
      // Stops the test here on a wrong success, since the next line reads the error.
      ASSERT_FALSE(read.has_value()) << c.args;
      EXPECT_EQ(read.error(), platform::Value(c.error)) << c.args;
    }
  }
}

// Leaving an optional argument out (l, v) and giving null (b) come to the same: nullopt. For the
// required j of any kind, null is a value like others and counts as given.
TEST(Dispatcher, OptionalArgumentsMissingOrNullAreNotGiven) {
  NoHost host;
  auto read = dispatch::read_args(READER, platform::Value::parse(R"({"s": "x", "n": 3, "j": null, "b": null})"), host);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->str("s"), "x");
  EXPECT_EQ(read->u64("n"), 3u);
  EXPECT_TRUE(read->json("j").is_null());
  EXPECT_EQ(read->opt_bool("b"), std::nullopt);
  EXPECT_FALSE(read->given("b"));
  EXPECT_EQ(read->opt_strings("l"), std::nullopt);
  EXPECT_EQ(read->opt_values("v"), std::nullopt);
  auto full = dispatch::read_args(
      READER, platform::Value::parse(R"({"s": "x", "n": 3, "j": [1], "b": false, "l": ["p", "q"], "v": [null]})"), host);
  ASSERT_TRUE(full.has_value());
  // An optional that holds false, which is not the same as the nullopt above.
  EXPECT_EQ(full->opt_bool("b"), false);
  EXPECT_EQ(full->json("j"), platform::Value::parse("[1]"));
  EXPECT_EQ(full->opt_strings("l"), (std::vector<std::string>{"p", "q"}));
  // A null inside the list is an element and is kept, unlike a null in place of the list.
  EXPECT_EQ(full->opt_values("v")->size(), 1u);
}

