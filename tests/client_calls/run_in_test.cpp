// Tool dispatch: the kinds this version runs, the settings guard, the result cap.
#include "client_calls/run_in.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "gate/changes.hpp"
#include "toolkit/tool_kinds.hpp"
#include "support/outcome_print.hpp"
#include "support/support.hpp"

using client_calls::Context;
using client_calls::run_in;
using commands::Launcher;
using testing_support::TempDir;
using testing_support::write_file;
using V = platform::Value;
namespace fs = std::filesystem;

namespace {

// Builds the context that the tests share. A test that needs a sink for output or a journal sets
// that field on the returned copy.
Context with(Launcher l) { return Context{std::move(l), {}, "s", nullptr, true}; }
Context boxed() { return with(Launcher::platform()); }
// The Free launcher is what lifts the guard on the settings files; boxed() keeps it.
Context free_shell() { return with(Launcher{Launcher::Free{}}); }

}  // namespace

TEST(RunIn, KindsAndTheSettingsGuard) {
  TempDir t;
  write_file(t / "a.txt", "a\n");
  const std::string guard = ": the folder's Pellora settings are changed by the user, not by the agent (except in Fully free)";
  // The same edit of settings.json appears twice. Boxed, the guard stops it; free, it gets as far
  // as the missing file, which proves that the guard was passed. The two git.push rows work alike:
  // without approved the call ends at the approval message, with it the call reaches the
  // repository check.
  struct Case {
    std::string kind;
    V args;
    bool free;
    std::string want;  // the refusal or failure message; empty for a value
  } cases[] = {
      {"fs.save", {{"path", "x"}}, false, "not available yet in this app version"},
      {"runtime.install", V::object(), false, "not available yet in this app version"},
      {"fs.write", {{"path", "x"}}, false, ""},
      {"git.status", V::object(), false, "the folder is not a git repository"},
      {"fs.edit", {{"path", ".pellora/settings.json"}}, false, ".pellora/settings.json" + guard},
      {"fs.delete", {{"path", ".pellora/settings.local.json"}}, false, ".pellora/settings.local.json" + guard},
      {"fs.edit", {{"path", ".pellora/settings.json"}}, true, "no such file: .pellora/settings.json (write it whole instead)"},
      {"fs.extract", {{"path", "a.zip"}}, false, "no such file or folder: a.zip"},
      {"fs.read", {{"path", "a.txt"}}, false, ""},
      {"fs.list", V::object(), false, ""},
      {"fs.search", {{"pattern", "a"}}, false, ""},
      {"git.push", V::object(), false,
       "a push runs only on the user's yes to it in the chat (an approval card): propose it with the git tool's push"},
      {"git.push", {{"approved", true}}, false, "the folder is not a git repository"},
  };
  for (const auto& c : cases) {
    auto got = run_in(t.path(), c.kind, c.args, c.free ? free_shell() : boxed());
    // The arguments are printed with the kind because several rows share a kind and differ only
    // there.
    EXPECT_EQ(got.ok() ? "" : got.message(), c.want) << c.kind << " " << c.args.dump();
  }
  // The folder is checked after the kind.
  EXPECT_EQ(run_in(t / "gone", "fs.teleport", V::object(), boxed()).message(), "not available yet in this app version");
  // A known kind gets past the kind check and then fails on the missing folder, rather than giving
  // an empty list.
  EXPECT_EQ(run_in(t / "gone", "fs.list", V::object(), boxed()).kind(), client_calls::Outcome::Kind::failed);
}

TEST(RunIn, CommandsStreamAndLargeValuesAreRefused) {
  TempDir t;
  std::vector<std::string> chunks;
  Context c = boxed();
  // The sink copies both views into a string, since a view needn't outlive the call. It holds
  // chunks by reference, so chunks must live as long as c is used.
  c.out = [&](std::string_view stream, std::string_view text) { chunks.push_back(std::string(stream) + ":" + std::string(text)); };
  auto ran = run_in(t.path(), "cmd.run", {{"command", "echo one"}}, c);
  ASSERT_TRUE(ran.ok()) << ran.to_json().dump();
  // The output arrives twice, streamed while the command runs and whole in the final value;
  // streaming doesn't use it up.
  EXPECT_EQ(ran.value()["stdout"], "one\n");
  EXPECT_EQ(chunks, std::vector<std::string>{"stdout:one\n"});

  // Quotes double when written as JSON: both streams at their caps exceed 16000.
  auto big = run_in(t.path(), "cmd.run",
                    {{"command", "head -c 9000 /dev/zero | tr '\\0' '\"'; head -c 9000 /dev/zero | tr '\\0' '\"' >&2"}},
                    free_shell());
  // tr turns 9000 NUL bytes into quotes for each stream, which is 18,000 characters per stream as
  // JSON before any cap. The value is replaced as a whole by this failure, not shortened.
  EXPECT_EQ(big.to_json().dump(),
            R"({"error":{"kind":"failed","message":"the result was too large to send: ask for less"},"ok":false})");
  // A failure passes whatever its length.
  auto long_fail = run_in(t.path(), "fs.read", {{"path", std::string(600, 'x')}}, boxed());
  // Common file systems allow names of at most 255 bytes, so 600 make the read fail. What counts
  // is that its own message comes through.
  EXPECT_FALSE(long_fail.ok());
  EXPECT_NE(long_fail.message(), "the result was too large to send: ask for less");
}

TEST(RunIn, ArchivesAreListedByReadAndUnpackedByExtract) {
  TempDir t;
  write_file(t / "src/d/x.txt", "x\n");
  // The archive holds the single top folder d, which the extraction below depends on.
  ASSERT_EQ(std::system(("tar -C '" + (t / "src").string() + "' -cf '" + (t / "a.tar").string() + "' d").c_str()), 0);
  auto listed = run_in(t.path(), "fs.read", {{"path", "a.tar"}}, boxed());
  ASSERT_TRUE(listed.ok()) << listed.message();
  // Listing shows the paths as stored, with the top folder that extraction drops.
  EXPECT_NE(listed.value().dump().find("d/x.txt"), std::string::npos) << listed.value();
  auto done = run_in(t.path(), "fs.extract", {{"path", "a.tar"}}, boxed());
  ASSERT_TRUE(done.ok()) << done.message();
  // With no dest, the files go into a folder named after the archive: d/x.txt from a.tar ends up
  // as a/x.txt.
  EXPECT_EQ(testing_support::read_file(t / "a/x.txt"), "x\n") << done.value();  // the one top folder is dropped
}

// An extraction changes the folder like any write: its files are the chat's
// changes, and undo takes them away again.
TEST(RunIn, AnExtractionIsListedInTheChatsChangesAndUndone) {
  TempDir t;
  // The chat gets a subfolder of its own, so the sources and the journal's config folder lie
  // outside the tree being watched.
  const auto root = fs::canonical(t.path()) / "chat";
  write_file(t / "src/x.txt", "x\n");
  write_file(t / "src/sub/y.txt", "y\n");
  fs::create_directories(root);
  // Two entries at the top, x.txt and sub, mean there is no single folder to drop, so sub survives
  // below out.
  ASSERT_EQ(std::system(("tar -C '" + (t / "src").string() + "' -cf '" + (root / "a.tar").string() + "' x.txt sub").c_str()), 0);
  auto journal = changes::Journal::of(t / "config", "w1", "s1");
  ASSERT_TRUE(journal) << journal.error();
  Context c = boxed();
  // The context holds only a pointer, so the journal must outlive every run_in call made with c.
  c.journal = &*journal;
  auto done = run_in(root, "fs.extract", {{"path", "a.tar"}, {"dest", "out"}}, c);
  ASSERT_TRUE(done.ok()) << done.message();
  // The file has to be there now, or its absence after the undo would prove nothing.
  ASSERT_EQ(testing_support::read_file(root / "out/sub/y.txt"), "y\n");

  // A set, because the order of the list isn't part of the check. a.tar was written by the test
  // itself and not through run_in, so it must not be listed.
  std::set<std::string> listed;
  for (const auto& e : journal->list(root)) {
    EXPECT_EQ(e["change"], "created") << e;
    listed.insert(e["path"].get<std::string>());
  }
  EXPECT_EQ(listed, (std::set<std::string>{"out/x.txt", "out/sub/y.txt"}));
  auto undone = journal->undo_all(root, false);
  EXPECT_EQ(undone["left"], V::array()) << undone;
  EXPECT_FALSE(fs::exists(root / "out/x.txt"));
  EXPECT_FALSE(fs::exists(root / "out/sub/y.txt"));
  // Undo also empties the list, so the same files aren't shown as changes a second time.
  EXPECT_EQ(journal->list(root), V::array());

  // A journal that can't be written takes the extraction back.
  write_file(t / "blocked", "a file where the journal's folder would go");
  // Opening the journal succeeds even though its parent is a plain file. The error shows only when
  // the extraction has to be recorded, which is the moment under test.
  auto stuck = changes::Journal::of(t / "blocked", "w1", "s1");
  ASSERT_TRUE(stuck);
  c.journal = &*stuck;
  auto refused = run_in(root, "fs.extract", {{"path", "a.tar"}, {"dest", "again"}}, c);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "again: couldn't keep it for undo, so it wasn't changed: Not a directory");
  // The destination folder must be gone as well, not just the files in it.
  EXPECT_FALSE(fs::exists(root / "again"));
}

// Every kind the table sends to a body behind the gate has one, and no body
// waits for a kind the table does not send there.
TEST(RunIn, TheRoutesAreTheTablesToolKinds) {
  std::vector<std::string_view> tools;
  for (const auto& k : client_calls::TOOL_KINDS)
    if (k.route == client_calls::Route::tool) tools.push_back(k.name);
  auto routed = client_calls::routed_kinds();
  // Neither side promises an order, so both are sorted. Comparing vectors and not sets means that
  // a kind listed twice on one side fails too.
  std::ranges::sort(tools);
  std::ranges::sort(routed);
  EXPECT_EQ(routed, tools);
}
