// Chat files and folder exchange through pellora-call client_call: a chat
// file saved into the folder, the folder exported or packed to the chat, and
// a chat zip imported into a chosen folder, against the stand-in Hub.
#include <gtest/gtest.h>

#include <mutex>

#include "client_calls/exchange.hpp"
#include "hub/settings.hpp"
#include "hub/stand_in.hpp"
#include "platform/keyring.hpp"
#include "support/support.hpp"

using testing_support::calls;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
using V = platform::Value;

namespace {

// Each test gets its own Hub, home and opened folder. The calls run through the harness with that
// home, so what they share is on disk, in the keyring and in the Hub.
class Exchange : public ::testing::Test {
 protected:
  TempDir t;
  test_hub::Hub hub;
  fs::path home = t / "home", folder = t / "home/proj";
  std::string id;

  // TMPDIR points into the test's own folder, so a test can check that nothing is left there
  // without seeing other programs' files.
  std::map<std::string, std::string> vars() const {
    auto env = testing_support::home_env(t.path());
    env["TMPDIR"] = (t / "tmp").string();
    return env;
  }
  void SetUp() override {
    // The keyring is reached over the session bus, so without one the setup stops here with a hint
    // instead of failing later.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run inside scripts/with-session.sh";
    fs::create_directories(folder);
    fs::create_directories(t / "tmp");
    // The Hub's accepted token, the URL in the settings and the token in the keyring have to agree
    // before a call can reach the Hub. They are all in place before the folder is opened.
    hub.accept("tok-X");
    write_file(t / "config/ai.vantorel.pellora/settings.json", V({{"hub_url", hub.url()}}).dump());
    ASSERT_TRUE(platform::keyring::write(hub::settings::SERVICE, hub::settings::ACCOUNT, "test", "tok-X"));
    auto r = testing_support::call("workspaces_open", {{"path", folder.string()}}, vars()).last();
    ASSERT_TRUE(r.contains("answer")) << r.dump();
    id = r["answer"]["id"];
  }
  // The keyring entry lives outside the temporary folder and would outlast the test. GoogleTest
  // runs this even after a failed `SetUp`, when there may be nothing to remove, so the result is
  // ignored.
  void TearDown() override { (void)platform::keyring::remove(hub::settings::SERVICE, hub::settings::ACCOUNT); }

  // Only builds the line; `run` sends it. `consent` and `dest` are left out unless given, so a
  // missing `dest` and an empty one stay two different inputs.
  V call(const std::string& kind, const V& args, std::optional<std::string> consent = std::nullopt,
         std::optional<std::string> dest = std::nullopt) const {
    V a = {{"workspaceId", id}, {"sessionId", "s1"}, {"kind", kind}, {"args", args}, {"onOutput", "__CHANNEL__:7"}};
    if (consent) a["consent"] = *consent;
    if (dest) a["dest"] = *dest;
    return {{"cmd", "client_call"}, {"args", a}};
  }
  // Every line: channel messages and answers, in order.
  std::vector<V> run(const std::vector<V>& lines) const { return calls(lines, vars()).lines; }
  // Drops the channel messages and unwraps each answer. A line without `answer` is kept whole, so
  // an error of the command itself still takes its place and the indexes stay in step with the
  // calls.
  static std::vector<V> answers(const std::vector<V>& lines) {
    std::vector<V> out;
    for (const auto& l : lines)
      if (l.is_object() && !l.contains("channel")) out.push_back(l.contains("answer") ? l["answer"] : l);
    return out;
  }
};

}  // namespace

TEST_F(Exchange, AChatFileIsSavedIntoTheFolderNeverOverAnother) {
  hub.put_file("s1", "f1", "notes.md", "# notes\n");
  hub.put_file("s1", "f2", "site.tar.gz", "not really a tar");
  // This file belongs to chat `s2` while the calls speak for `s1`, so its id must be unknown to
  // them.
  hub.put_file("s2", "f3", "other.md", "elsewhere");
  // The same save is sent three times: first it asks, then `once` lets it through, and in
  // `accept_edits` mode it needs no consent but finds the file already there.
  auto a = answers(run({call("fs.save", {{"file_id", "f1"}, {"path", "docs/notes.md"}}),
                        call("fs.save", {{"file_id", "f1"}, {"path", "docs/notes.md"}}, "once"),
                        {{"cmd", "permissions_set_mode"}, {"args", {{"id", id}, {"mode", "accept_edits"}}}},
                        call("fs.save", {{"file_id", "f1"}, {"path", "docs/notes.md"}}),
                        call("fs.save", {{"file_id", "f2"}, {"path", "site.tar.gz"}}),
                        call("fs.save", {{"file_id", "f3"}, {"path", "x.md"}})}));
  // Removing it moves the later answers down by one: `a[2]` is now the repeated save.
  a.erase(a.begin() + 2);  // the mode's answer
  ASSERT_EQ(a.size(), 5u) << V(a).dump();
  ASSERT_TRUE(a[0].is_object()) << V(a).dump();
  EXPECT_EQ(a[0]["error"]["kind"], "ask") << V(a).dump();
  ASSERT_EQ(a[1]["ok"], true) << a[1];
  EXPECT_EQ(a[1]["value"]["path"], "docs/notes.md");
  // `# notes` and its newline are 8 bytes.
  EXPECT_EQ(a[1]["value"]["bytes"], 8);
  EXPECT_EQ(a[1]["value"]["source"], "session");
  EXPECT_EQ(a[1]["value"]["name"], "notes.md");
  EXPECT_EQ(read_file(folder / "docs/notes.md"), "# notes\n");
  EXPECT_EQ(a[2]["error"]["message"], "docs/notes.md exists: pick another path");
  EXPECT_EQ(a[3]["value"]["archive"], "tar.gz");
  EXPECT_EQ(a[4]["error"]["message"], "no file by that id in this chat");
  // A saved chat file is a change of the chat like any write, listed for undo.
  auto listed = answers(run({{{"cmd", "changes_list"}, {"args", {{"workspaceId", id}, {"sessionId", "s1"}}}}}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0].dump().find("docs/notes.md"), std::string::npos) << listed[0];

  // The chat-file limit, listed size and bytes alike.
  hub.put_file("s1", "big", "big.bin", std::string(26214401, 'b'));
  hub.put_file("s1", "edge", "edge.bin", std::string(26214400, 'e'));
  auto b = answers(run({{{"cmd", "permissions_set_mode"}, {"args", {{"id", id}, {"mode", "accept_edits"}}}},
                        call("fs.save", {{"file_id", "big"}, {"path", "big.bin"}}),
                        call("fs.save", {{"file_id", "edge"}, {"path", "edge.bin"}})}));
  ASSERT_EQ(b.size(), 3u);
  // `b[0]` is the answer to the mode change, so the saves start at index 1.
  EXPECT_EQ(b[1]["error"]["message"], "big.bin is over 25 MB");
  EXPECT_FALSE(fs::exists(folder / "big.bin"));
  EXPECT_EQ(b[2]["value"]["bytes"], 26214400);
}

TEST_F(Exchange, TheFolderGoesToTheChatAndAChatZipComesBackIntoAChosenFolder) {
  write_file(folder / "app.py", "print('hi')\n");
  write_file(folder / "lib/util.py", "X = 1\n");
  auto lines = run({call("workspace.export", V::object()), call("workspace.pack", {{"include_git", "yes"}})});
  auto a = answers(lines);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(a[0]["ok"], true) << a[0];
  auto file_id = a[0]["value"]["file_id"].get<std::string>();
  // A zip file starts with the letters `PK`, so this tells that the Hub received an archive
  // without unpacking it.
  EXPECT_EQ(hub.file_bytes(file_id)->substr(0, 2), "PK");
  EXPECT_EQ(a[1]["ok"], true) << a[1];
  auto creates = hub.requests_to("/sessions/s1/workspace-zips/uploads");
  std::vector<std::string> purposes;
  for (const auto& r : creates)
    if (r.method == "POST") purposes.push_back(r.json()["purpose"]);
  // The uploads follow the order of the calls: the export first, then the pack, whose purpose is
  // `preview`. Other requests to the same path are skipped by their method.
  EXPECT_EQ(purposes, (std::vector<std::string>{"export", "preview"}));
  bool progress = false;
  for (const auto& l : lines)
    if (l.contains("channel") && l["message"]["text"].get<std::string>().starts_with("uploaded ")) progress = true;
  EXPECT_TRUE(progress);
  // Nothing of the export stays in the temporary folder.
  EXPECT_TRUE(fs::is_empty(t / "tmp"));

  // Neither name ends in `.zip`. In `x.zip.txt` the `.zip` is in the middle, which must not count.
  hub.put_file("s1", "bad", "notes.txt", "x");
  hub.put_file("s1", "short", "x.zip.txt", "x");
  // The Hub lists the exported zip under its own name; import it back. While
  // it downloads, what the import keeps in the temporary folder is looked at.
  auto zip_bytes = hub.file_bytes(file_id);
  // The handler below dereferences this, so it has to hold the bytes before the route is
  // installed.
  ASSERT_TRUE(zip_bytes);
  std::mutex seen_m;
  std::vector<std::pair<bool, fs::perms>> seen;  // (a folder, its permission bits)
  // The handler captures local variables by reference, so they must outlive the requests. It may
  // run on a thread of the Hub, hence the lock. It runs in the middle of the import, the one
  // moment when the temporary folder can be seen in use.
  hub.route("GET", "/files/[^/]+/content", [&](const test_hub::Recorded&) {
    std::lock_guard g(seen_m);
    // Looks at the top level only, so a zip kept inside a folder shows up as that folder alone.
    for (const auto& e : fs::directory_iterator(t / "tmp"))
      seen.emplace_back(e.is_directory(), e.status().permissions() & fs::perms::mask);
    return test_hub::Reply{200, *zip_bytes, "application/zip"};
  });
  auto dest = home / "Imported";
  // The first two calls differ in having no `dest` and an empty one, and both count as no folder
  // chosen. The import that works comes last, after the refused ones.
  auto b = answers(run({call("workspace.import", {{"file_id", file_id}}),
                        call("workspace.import", {{"file_id", file_id}}, std::nullopt, ""),
                        call("workspace.import", {{"file_id", "bad"}}, std::nullopt, dest.string()),
                        call("workspace.import", {{"file_id", "short"}}, std::nullopt, dest.string()),
                        call("workspace.import", {{"file_id", "none"}}, std::nullopt, dest.string()),
                        call("workspace.import", {{"file_id", file_id}}, std::nullopt, dest.string())}));
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(b[0]["error"]["message"], "the user didn't choose a folder to extract it into");
  EXPECT_EQ(b[1]["error"]["message"], "the user didn't choose a folder to extract it into");
  EXPECT_EQ(b[2]["error"]["message"], "notes.txt is not a .zip");
  EXPECT_EQ(b[3]["error"]["message"], "x.zip.txt is not a .zip");
  EXPECT_EQ(b[4]["error"]["message"], "no file by that id in this chat");
  ASSERT_EQ(b[5]["ok"], true) << b[5];
  EXPECT_EQ(read_file(dest / "app.py"), "print('hi')\n");
  EXPECT_EQ(read_file(dest / "lib/util.py"), "X = 1\n");
  EXPECT_TRUE(fs::is_empty(t / "tmp"));
  // The chat's zip waits in a folder only this user can enter.
  std::lock_guard g(seen_m);
  // Exactly one entry: a folder with read, write and enter rights for its owner and none for
  // others. A loose file beside it, or a second download that found something there, would make
  // the list longer.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, fs::perms>>{{true, fs::perms::owner_all}}));
}

TEST(ExchangeLines, UploadProgressRoundsDoneDownAndTotalUp) {
  // Rounding this way never claims more than was sent: 1048575 bytes is one short of a megabyte
  // and shows 0, while a total of 2097153 is one byte over 2 MB and shows 3. An exact 2097152
  // stays 2 on both sides.
  EXPECT_EQ(client_calls::exchange::upload_line(0, 1), "uploaded 0 of 1 MB\n");
  EXPECT_EQ(client_calls::exchange::upload_line(1048575, 2097153), "uploaded 0 of 3 MB\n");
  EXPECT_EQ(client_calls::exchange::upload_line(2097152, 2097152), "uploaded 2 of 2 MB\n");
}
