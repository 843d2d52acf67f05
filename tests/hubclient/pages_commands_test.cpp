// The commands that show and open chat files and links: through the real
// program (pellora-call), the stand-in Hub, and a stand-in desktop whose
// default app records what it was asked to open.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fixture.hpp"

namespace fs = std::filesystem;
using hubtest::HubTest;
using platform::Value;
using test_hub::Reply;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// Adds a small desktop to the Hub fixture: a script registered as default app for https, mailto
// and Markdown, and a project folder with one note and one page. What the script logs is the
// evidence of what was really opened.
class PageCommands : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    auto desk = dir_.path() / "desk";
    // Appends its first argument as one line to opened.log, so several openings in a test pile up
    // in order.
    write_file(desk / "record.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + (desk / "opened.log").string() + "\n");
    fs::permissions(desk / "record.sh", fs::perms::owner_all);
    write_file(desk / "data/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (desk / "record.sh").string() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;text/markdown;\n");
    // This is the config folder that desktop_env names in XDG_CONFIG_DIRS and env in
    // XDG_CONFIG_HOME, so the defaults are found through either.
    write_file(dir_.path() / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=recorder.desktop\nx-scheme-handler/mailto=recorder.desktop\n"
               "text/markdown=recorder.desktop\n");
    // Resolved first, because tests compare paths built from this folder as plain strings with
    // what the program reports or opens.
    folder = fs::canonical(fs::path(dir_.path())) / "proj";
    write_file(folder / "notes.md", "# notes\n");
    write_file(folder / "site/index.html", "<p>hi</p>");
  }

  std::map<std::string, std::string> desktop_env() const {
    auto e = env();
    e["XDG_DATA_HOME"] = (dir_.path() / "desk/data").string();
    // The test's own entries come first; /usr/share stays in the list for the system's MIME
    // database, which tells what type a .md file has.
    e["XDG_DATA_DIRS"] = (dir_.path() / "desk/data").string() + ":/usr/share";
    e["XDG_CONFIG_DIRS"] = (dir_.path() / "config").string();
    // Keeps GIO on its built-in local file access instead of the desktop's gvfs service.
    e["GIO_USE_VFS"] = "local";
    return e;
  }
  // Unlike call, this passes the desktop variables too. A test that opens something must use it,
  // or the recorder would not be the default app.
  testing_support::CallResult run(const std::string& name, const Value& args) const {
    return testing_support::call(name, args, desktop_env());
  }
  std::string opened() const {
    auto log = dir_.path() / "desk/opened.log";
    // The app is started apart from the command and may write late, so this waits up to 100 times
    // 50 ms, about five seconds. It waits only for the log to exist: with a log left from an
    // earlier opening it returns at once, perhaps without the newest line.
    for (int i = 0; i < 100 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(log) ? read_file(log) : "";
  }
  std::string open_folder() {
    auto r = run("workspaces_open", {{"path", folder.string()}});
    return r.last()["answer"]["id"].get<std::string>();
  }

  fs::path folder;
};

}  // namespace

TEST_F(PageCommands, PageUrlKeepsAChatFileOfAtMostTenMebibytes) {
  sign_in();
  // The limit is inclusive: 10 * 1024 * 1024 = 10485760 bytes are kept, and one byte more gives
  // too_large. The space in the id "f 1" has to reach the Hub as %20.
  hub_.answer("GET", "/files/f%201/content", Reply{200, std::string(10 * 1024 * 1024, 'a'), "text/html"});
  hub_.answer("GET", "/files/big/content", Reply{200, std::string(10 * 1024 * 1024 + 1, 'a'), "text/html"});
  auto kept = call("page_url", {{"fileId", "f 1"}});
  ASSERT_EQ(kept.exit_code, 0) << kept.last();
  EXPECT_TRUE(kept.last()["answer"].get<std::string>().starts_with("pellora-page://localhost/p0-")) << kept.last();
  EXPECT_EQ(hub_.requests().back().header("authorization"), "Bearer tok-A");
  EXPECT_EQ(call("page_url", {{"fileId", "big"}}).last(), Value({{"error", "too_large"}}));
  hub_.answer("GET", "/files/gone/content", Reply{404, R"({"detail":"no such file"})"});
  auto gone = call("page_url", {{"fileId", "gone"}});
  EXPECT_EQ(gone.exit_code, 1);
  // A page_url failure carries a plain string as its error, not the object that hub_request
  // answers with.
  EXPECT_TRUE(gone.last()["error"].is_string()) << gone.last();
}

TEST_F(PageCommands, OpenUrlTakesOnlyWebAddresses) {
  // HTTPS in capitals is refused as well: this command compares the scheme as spelled. The error
  // quotes the address unchanged.
  for (const char* url : {"HTTPS://example.com", "mailto:a@b.c", "file:///etc/passwd", "javascript:alert(1)"})
    EXPECT_EQ(run("open_url", {{"url", url}}).last(), Value({{"error", std::string("refusing to open ") + url}})) << url;
  EXPECT_EQ(run("open_url", {{"url", "https://example.com/x"}}).last(), Value({{"answer", nullptr}}));
  // One line in the log: only the accepted address got as far as the browser.
  EXPECT_EQ(opened(), "https://example.com/x\n");
}

// A mail link of an answer reaches the system's mail handler; the command
// opens no other scheme.
TEST_F(PageCommands, ContactLinksOpenOnlyTheirOwnSchemes) {
  // The last two probe the edges of the scheme check: a longer scheme that merely begins with
  // mailto, and the bare word without its colon.
  for (const char* url : {"https://example.com", "file:///etc/passwd", "javascript:alert(1)", "mailtox:a@b.c", "mailto"})
    EXPECT_EQ(run("open_contact_link", {{"url", url}}).last(), Value({{"error", std::string("refusing to open ") + url}}))
        << url;
  EXPECT_EQ(run("open_contact_link", {{"url", "MAILTO:team@example.com?subject=Hi"}}).last(), Value({{"answer", nullptr}}));
  // Capitals are accepted here, and the link is handed over exactly as written, query included.
  EXPECT_EQ(opened(), "MAILTO:team@example.com?subject=Hi\n");
}

TEST_F(PageCommands, LinksOfAnAnswerOpenOrMountFilesOfTheChatsFolder) {
  auto id = open_folder();
  const std::string notes = (folder / "notes.md").string();
  struct Case {
    std::string href;
    std::string error;  // empty: the file is opened
  } cases[] = {
      {"notes.md#top", ""},
      // A web address is no file of the folder; it never reaches the browser.
      {"https://example.com/notes.md", "https://example.com/notes.md: no such file in the folder"},
      {notes, ""},
      {"/etc/hostname", "/etc/hostname: outside the chat's folder"},
      {"file://" + notes, ""},
      {"file://elsewhere" + notes, "file://elsewhere" + notes + ": a file on another computer"},
  };
  // Grows by one line for each row without an error. Three rows name the same note, by relative
  // name with a fragment, by absolute path and by file URL, so the log must end as three equal
  // lines.
  std::string want;
  for (const auto& c : cases) {
    auto got = run("workspace_open_link", {{"workspaceId", id}, {"href", c.href}}).last();
    EXPECT_EQ(got, c.error.empty() ? Value({{"answer", nullptr}}) : Value({{"error", c.error}})) << c.href;
    if (!c.error.empty()) continue;
    // Each opening is seen before the next row runs, so the log keeps their order.
    want += notes + "\n";
    // opened() stops waiting once the log exists, so from the second opening on this loop does the
    // waiting.
    for (int i = 0; i < 100 && opened() != want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(opened(), want);
  EXPECT_EQ(run("workspace_open_link", {{"workspaceId", "nope"}, {"href", "notes.md"}}).last(),
            Value({{"error", "that folder is no longer open in Pellora"}}));

  auto page = run("workspace_page_url", {{"workspaceId", id}, {"href", "site/index.html"}}).last()["answer"];
  // The answer's path is relative to the folder, and the address ends with that same path.
  EXPECT_EQ(page["path"], "site/index.html");
  EXPECT_TRUE(page["url"].get<std::string>().starts_with("pellora-page://localhost/f/")) << page;
  EXPECT_TRUE(page["url"].get<std::string>().ends_with("/site/index.html")) << page;
  EXPECT_EQ(run("workspace_page_url", {{"workspaceId", id}, {"href", "notes.md"}}).last(),
            Value({{"error", "notes.md: not a page"}}));
}

TEST_F(PageCommands, OpenFileOpensTheSavedCopyElseAFreshDownloadInTheCache) {
  sign_in();
  hub_.put_file("s1", "f1", "../notes.md", "# from the Hub\n");
  auto first = run("open_file", {{"fileId", "f1"}, {"name", "../notes.md"}});
  ASSERT_EQ(first.last(), Value({{"answer", nullptr}})) << first.last();
  auto path = opened();
  // The leading "../" does not climb out of the file's own cache directory: the name becomes
  // _notes.md under files/f1.
  ASSERT_TRUE(path.ends_with("/files/f1/_notes.md\n")) << path;
  // The last character is the newline the recorder added, which is not part of the path.
  EXPECT_EQ(read_file(path.substr(0, path.size() - 1)), "# from the Hub\n");

  // A copy in the save folder opens without the Hub, even signed out.
  hub_.answer("GET", "/files/f2/content", Reply{200, "# saved\n", "text/markdown"});
  auto saved = run("workspace_save", {{"sessionId", "s1"}, {"label", "Chat"}, {"fileId", "f2"}, {"name", "kept.md"}});
  ASSERT_TRUE(saved.last().contains("answer")) << saved.last();
  hub_.revoke("tok-A");
  // Without this, opened() would find the old log and return before the second opening is written.
  fs::remove(dir_.path() / "desk/opened.log");
  hub_.clear_requests();
  EXPECT_EQ(run("open_file", {{"fileId", "f2"}, {"name", "kept.md"}}).last(), Value({{"answer", nullptr}}));
  EXPECT_EQ(opened(), saved.last()["answer"].get<std::string>() + "\n");
  // Not even a failed attempt was made: the saved copy is looked up before the Hub is asked.
  EXPECT_TRUE(hub_.requests().empty());
}
