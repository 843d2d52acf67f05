// What the lower layers promise of the program's own command table: its
// names, its lookup, the lanes of its turns, and commands read through it.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/command_table.hpp"
#include "dispatch/dispatch.hpp"
#include "platform/timeline.hpp"
#include "support/support.hpp"

namespace {

// Gives commands no channel and ignores their events, which is enough to read arguments and look
// at results.
class NoHost : public dispatch::Host {
 public:
  dispatch::ChannelPtr channel(std::uint64_t) override { return nullptr; }
  void emit(std::string_view, std::string_view, const platform::Value&) override {}
  void present(std::string_view) override {}
};

}  // namespace

TEST(CommandTable, PermissionsComeInPairsForEveryCommand) {
  const auto& names = dispatch::command_names();
  // 59 and open_contact_link, for an answer's mail and chat-room links.
  EXPECT_EQ(names.size(), 60u);
  // A set drops duplicates, so an equal size proves that the 60 names differ.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 60u);
  auto perms = dispatch::permission_names();
  // Two permissions for each command, allow and deny: 60 names give 120.
  EXPECT_EQ(perms.size(), 120u);
  EXPECT_EQ(dispatch::allow_permission("workspace_nested_instructions"), "allow-workspace-nested-instructions");
  EXPECT_NE(std::find(perms.begin(), perms.end(), "deny-workspace-nested-instructions"), perms.end());
  // Checked in one direction: a command in the table must have a listed name, or it would have no
  // permissions.
  for (const auto& n : app::table().names()) EXPECT_TRUE(dispatch::is_command_name(n)) << n;
}

TEST(CommandTable, LookupIsExactAndNarrowedByLength) {
  const auto& t = app::table();
  EXPECT_NE(t.find("launch_mark"), nullptr);
  // Wrong case, a trailing space, a cut name, an empty one, and one of 30 characters, a single
  // character longer than the longest name.
  for (const char* bad : {"Launch_mark", "launch_mark ", "launch_", "", "launch_mark_launch_mark_launch"})
    EXPECT_EQ(t.find(bad), nullptr) << bad;
  // The shortest and the longest names of the table are found.
  dispatch::Registry r;
  // The names are 8, 29 and 8 characters long. page_url and page_urx share a length and differ in
  // the last letter, so length can narrow the search but the text must decide.
  for (const char* name : {"page_url", "workspace_nested_instructions", "page_urx"}) r.add({name, dispatch::Runs::task, {}, {}});
  EXPECT_NE(r.find("page_url"), nullptr);
  EXPECT_NE(r.find("workspace_nested_instructions"), nullptr);
  EXPECT_EQ(r.find("page_url")->name, "page_url");
  // Lengths 7 and 30 lie just outside the registered range on either side.
  EXPECT_EQ(r.find("page_ur"), nullptr);
  EXPECT_EQ(r.find("workspace_nested_instructions_"), nullptr);
}

TEST(Dispatcher, ABytesPayloadFailsOnTheFirstRequiredKey) {
  NoHost host;
  std::promise<dispatch::Result> done;
  // The command exists, so dispatch_bytes returns true. The failure arrives through the callback,
  // as any other result would.
  ASSERT_TRUE(dispatch::dispatch_bytes(app::table(), "launch_mark", host, [&](dispatch::Result r) { done.set_value(std::move(r)); }));
  auto r = done.get_future().get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), platform::Value("invalid args `step` for command `launch_mark`: command launch_mark expected a "
                                       "value for key step but the IPC call used a bytes payload"));
  // An unknown name is told by the return value, so a caller that means to wait for the callback
  // has to check it first.
  EXPECT_FALSE(dispatch::dispatch(app::table(), "no_such_command", platform::Value::object(), host, [](dispatch::Result) {}));
}

TEST(Runtime, ChatTurnsFollowTheirStreamsOnThreadsOfTheirOwn) {
  for (const char* name : {"send_turn", "attach_turn"}) {
    const auto* cmd = app::table().find(name);
    ASSERT_NE(cmd, nullptr) << name;
    // The stream lane keeps a long chat turn off the lane used by short tasks.
    EXPECT_EQ(cmd->runs, dispatch::Runs::stream) << name;
  }
}

TEST(Timeline, LaunchMarkWritesAcceptedPageSteps) {
  testing_support::TempDir dir;
  ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  // Must follow the setenv above: the log is expected below that state folder.
  timeline::start();
  const auto* mark = app::table().find("launch_mark");
  ASSERT_NE(mark, nullptr);
  NoHost host;
  for (const char* step : {"script started", "bad;step"}) {
    // Runs the two halves of a call by hand, reading the arguments and then calling the body on
    // this thread, so the log can be read right after the loop.
    auto args = dispatch::read_args(*mark, platform::Value({{"step", step}}), host);
    ASSERT_TRUE(args.has_value());
    // Both steps answer null. The refused one is not an error for the page; it is just missing
    // from the log, as the last check shows.
    EXPECT_EQ(mark->body(*args, host), dispatch::Result(platform::Value()));
  }
  auto text = testing_support::read_file(dir / "Pellora/launch.log");
  EXPECT_NE(text.find("ms launch\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ms page: script started\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("bad"), std::string::npos) << text;
}
