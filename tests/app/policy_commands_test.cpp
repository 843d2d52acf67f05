// The stored policy and command names live for the whole process: these
// tests call the commands in this process, through the real dispatcher.
#include "app/command_table.hpp"
#include "local_config/policy.hpp"
#include "local_config/folder_settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "dispatch/dispatch.hpp"
#include "support/support.hpp"

using testing_support::TempDir;
namespace fs = std::filesystem;
using V = platform::Value;

namespace {

// A host that drops what commands send it. Its channel is null for each id, so it suits commands
// whose whole answer is their Result, which is what these tests read.
struct QuietHost : dispatch::Host {
  dispatch::ChannelPtr channel(std::uint64_t) override { return nullptr; }
  void emit(std::string_view, std::string_view, const V&) override {}
  void present(std::string_view) override {}
};

// Makes the callback style of dispatch synchronous: the callback fills the promise, and the caller
// waits on its future. The host is static, so it outlives the call.
dispatch::Result call_here(const std::string& name, const V& args) {
  static QuietHost host;
  std::promise<dispatch::Result> done;
  auto fut = done.get_future();
  // A false return means the name is not in the table. Leaving here avoids waiting on a promise
  // that nobody would fill.
  if (!dispatch::dispatch(app::table(), name, args, host, [&](dispatch::Result r) { done.set_value(std::move(r)); }))
    return dispatch::fail(dispatch::not_found(name));
  return fut.get();
}

}  // namespace

TEST(StoredPolicy, KeptAcrossCallsUntilReplaced) {
  TempDir t;
  ::setenv("HOME", (t / "home").c_str(), 1);
  ::setenv("PELLORA_HOME", (t / "home/.pellora").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
  fs::create_directories(t / "home/proj/.pellora");
  auto opened = call_here("workspaces_open", {{"path", (t / "home/proj").string()}});
  ASSERT_TRUE(opened) << opened.error().dump();
  std::string id = (*opened)["id"];
  // Written after the folder was opened, so the cap expected below has to come from a read made
  // when the settings are resolved.
  testing_support::write_file(t / "home/proj/.pellora/settings.json", "{\"permissions\": {\"max_mode\": \"workspace\"}}");

  // Resolves through the dispatcher and returns the settings, or a null value after a recorded
  // failure, so the caller's comparison fails too.
  auto settings = [&](const V& args) {
    auto r = call_here("local_config_resolve", args);
    EXPECT_TRUE(r) << (r ? "" : r.error().dump());
    return r ? (*r)["settings"] : V();
  };
  EXPECT_EQ(settings({{"workspaceId", id}})["max_mode"], "workspace");  // the project's cap
  // A policy passed with the call is stored, and its "ask" wins over the project's "workspace".
  EXPECT_EQ(settings({{"workspaceId", id}, {"policy", {{"max_mode", "ask"}}}})["max_mode"], "ask");
  // A null policy counts as none given: it does not clear the stored one.
  EXPECT_EQ(settings({{"workspaceId", id}, {"policy", nullptr}})["max_mode"], "ask");
  EXPECT_EQ(settings({{"workspaceId", nullptr}})["max_mode"], "ask");

  // A number is no mode. The call has to fail as a whole and leave the stored policy at "ask",
  // which the next checks read both directly and through a command.
  auto bad = call_here("local_config_resolve", {{"workspaceId", id}, {"policy", {{"max_mode", 3}}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().get<std::string>().rfind("policy: ", 0), 0u) << bad.error().dump();
  EXPECT_EQ(policy_now().max_mode, "ask");
  EXPECT_EQ(settings({{"workspaceId", id}})["max_mode"], "ask");

  EXPECT_TRUE(call_here("local_config_resolve", {{"commands", {"help", "clear"}}}));
  EXPECT_EQ(commands_now(), (std::vector<std::string>{"help", "clear"}));
  // An empty list succeeds but keeps the names stored before.
  EXPECT_TRUE(call_here("local_config_resolve", {{"commands", V::array()}}));
  EXPECT_EQ(commands_now(), (std::vector<std::string>{"help", "clear"}));

  // No workspace is named, so no project cap applies and the new policy's own mode shows. It
  // replaces the stored "ask".
  EXPECT_EQ(settings({{"policy", {{"max_mode", "workspace"}, {"skill_sources", {"user"}}}}})["max_mode"], "workspace");
  EXPECT_EQ(policy_now().skill_sources, (std::vector<std::string>{"user"}));
}

TEST(FolderConfig, UnknownAndDeletedFolders) {
  TempDir t;
  ::setenv("HOME", (t / "home").c_str(), 1);
  ::setenv("PELLORA_HOME", (t / "home/.pellora").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
  // An id that was never opened is no error: the answer has no folder and no trust record, just
  // default settings.
  auto none = local_config::folder_config(std::string("ws-0123456789abcdef"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->folder);
  EXPECT_FALSE(none->trust);
  EXPECT_EQ(none->settings.mode_source, "default");
  EXPECT_EQ(local_config::workspace_checks("ws-0123456789abcdef"), true);

  fs::create_directories(t / "home/gone");
  auto opened = call_here("workspaces_open", {{"path", (t / "home/gone").string()}});
  ASSERT_TRUE(opened);
  std::string id = (*opened)["id"];
  ASSERT_EQ(local_config::change_folder(id, local_files::LocalChange::check(false)), "");
  EXPECT_EQ(local_config::workspace_checks(id), false);
  // The rule is stored and answered in one spelling, with a space after the colon, whichever way
  // it was typed.
  auto allowed = local_config::change_folder(id, local_files::LocalChange::allow("cmd.run:pnpm test*"));
  EXPECT_EQ(allowed, "cmd.run: pnpm test*");
  auto config = local_config::folder_config(id);
  ASSERT_TRUE(config && config->trust);
  EXPECT_EQ(config->settings.allow, (std::vector<std::string>{"cmd.run: pnpm test*"}));

  fs::remove_all(t / "home/gone");
  config = local_config::folder_config(id);
  ASSERT_TRUE(config);
  // The id still leads to the path recorded when it was opened. Only the parent is made canonical
  // here, because canonical throws for a path that no longer exists.
  EXPECT_EQ(config->folder, fs::canonical(t.path()).string() + "/home/gone");
  EXPECT_FALSE(config->trust);  // the path cannot be made canonical: no record looked up
  EXPECT_EQ(local_config::change_folder(id, local_files::LocalChange::check(true)).error().rfind(*config->folder, 0), 0u);
}
