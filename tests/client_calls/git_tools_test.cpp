// The agent's git tools against real repositories made here.
#include "client_calls/git_tools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/support.hpp"

using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;
using V = platform::Value;
using namespace client_calls;

namespace {

// An ASSERT inside a helper leaves only the helper: after a failed command the failure is
// recorded, but the calling test runs on. The single quotes let dir contain spaces.
void sh(const fs::path& dir, const std::string& line) {
  std::string full = "cd '" + dir.string() + "' && " + line + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << line;
}

// Members initialise in the order they are declared, so t must stay above root, which is built
// from its path. canonical also resolves symlinks, which leaves root as a real path.
struct Repo {
  TempDir t;
  fs::path root = fs::canonical(t.path());
  Repo() {
    // The branch name is fixed because tests compare it with "main", whatever git's default is.
    // The identity goes into the repository's own config, so commits work on a machine that has
    // none set.
    sh(root, "git init -q -b main && git config user.email a@b && git config user.name A");
    write_file(root / "a.txt", "a\n");
    sh(root, "git add -A && git commit -qm first");
  }
};

std::string message(const Outcome& o) { return o.ok() ? "" : o.message(); }

}  // namespace

TEST(GitTools, NotARepository) {
  TempDir t;
  // All three calls finish before the loop body starts. The commit is given a message, so its
  // error can only come from the folder.
  for (const auto& o : {git_status(t.path()), git_diff(t.path(), V::object()), git_commit(t.path(), {{"message", "m"}})})
    EXPECT_EQ(message(o), "the folder is not a git repository");
}

TEST(GitTools, StatusListsARenameOnceAndFolderRelativePaths) {
  Repo r;
  auto clean = git_status(r.root);
  EXPECT_EQ(clean.value().dump(), R"({"branch":"main","changed":0,"clean":true,"entries":[],"truncated":false})");
  // git mv stages a removal and an addition, which git pairs into one entry, R under the new name;
  // a.txt must not show up by itself.
  sh(r.root, "git mv a.txt b.txt");
  write_file(r.root / "sub/new.txt", "n\n");
  auto st = git_status(r.root);
  EXPECT_EQ(st.value()["entries"].dump(), R"([{"path":"b.txt","status":"R"},{"path":"sub/new.txt","status":"??"}])");
  // Seen from sub, sub/new.txt becomes new.txt, and the rename at the top is left out because it
  // lies outside that folder.
  auto inside = git_status(r.root / "sub");
  EXPECT_EQ(inside.value()["entries"].dump(), R"([{"path":"new.txt","status":"??"}])");
}

TEST(GitTools, DiffOfNonUtf8BytesSecretsAndCuts) {
  Repo r;
  // The byte E9 followed by a newline is not valid UTF-8. The diff must still be valid text, so
  // the byte comes back as U+FFFD, the bytes EF BF BD checked below.
  write_file(r.root / "a.txt", "caf\xe9\n");
  write_file(r.root / ".env", "S=1\n");
  // .env has to be tracked before it is edited. An untracked file never appears in git diff, and
  // the check that it stays out would then prove nothing.
  sh(r.root, "git add -f .env && git commit -qm env");
  write_file(r.root / ".env", "S=2\n");
  auto d = git_diff(r.root, V::object());
  ASSERT_TRUE(d.ok()) << d.message();
  auto text = d.value()["diff"].get<std::string>();
  EXPECT_NE(text.find("+caf\xEF\xBF\xBD"), std::string::npos) << text;
  EXPECT_EQ(text.find(".env"), std::string::npos) << "secret files stay out";
  EXPECT_EQ(message(git_diff(r.root, {{"path", ".env"}})),
            ".env: a secret file (its contents never leave the computer)");
  // Both edits exist only in the work tree, so the index equals HEAD and the staged diff is empty,
  // which is a value and not a failure.
  auto staged = git_diff(r.root, {{"staged", true}});
  EXPECT_EQ(staged.value()["empty"], true);
  EXPECT_EQ(staged.value()["diff"], "");
  std::string many;
  // 3000 added lines are more than the tool returns. Only the end of the marker is compared, so
  // the test doesn't depend on how many lines were left out.
  for (int i = 0; i < 3000; ++i) many += "line " + std::to_string(i) + "\n";
  write_file(r.root / "a.txt", many);
  auto cut = git_diff(r.root, {{"path", "a.txt"}});
  EXPECT_EQ(cut.value()["truncated"], true);
  EXPECT_NE(cut.value()["diff"].get<std::string>().find("more lines; ask for one file]\n"), std::string::npos);
}

TEST(GitTools, DiffLeavesOutSecretFilesWhateverTheirCase) {
  Repo r;
  // The names vary in case, in matching by whole name or by ending, and in folder. Git writes
  // paths holding a quote or a tab in quoted, escaped form, so those two check that such names are
  // still recognised.
  const std::vector<std::string> secrets = {".ENV", "Server.PEM", "ID_RSA", ".Netrc", "prod.Env", "deploy.KEY",
                                            "sub dir/Id_Ed25519.pub", "q\"uote/.eNv", "tab\there/x.P12"};
  for (const auto& name : secrets) write_file(r.root / name, "SECRET-OLD\n");
  sh(r.root, "git add -f -A && git commit -qm secrets");
  // Old and new contents both hold the word SECRET, so a leaked removed line is caught as well as
  // an added one.
  for (const auto& name : secrets) write_file(r.root / name, "SECRET-NEW\n");
  write_file(r.root / "a.txt", "visible\n");
  // The unstaged pass must come first: once everything is added, the same edits show only in the
  // staged diff. The visible line in a.txt proves in both passes that the diff wasn't simply
  // empty.
  for (bool staged : {false, true}) {
    if (staged) sh(r.root, "git add -f -A");
    auto d = git_diff(r.root, {{"staged", staged}});
    ASSERT_TRUE(d.ok()) << d.message();
    auto text = d.value()["diff"].get<std::string>();
    EXPECT_NE(text.find("+visible"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  }
  for (const auto& name : {"Server.PEM", "sub dir/Id_Ed25519.pub"})
    EXPECT_EQ(message(git_diff(r.root, {{"path", name}})),
              std::string(name) + ": a secret file (its contents never leave the computer)");
}

TEST(GitTools, CommitChecksSecretsEverywhereInTheIndex) {
  Repo r;
  EXPECT_EQ(message(git_commit(r.root, {{"message", "  "}})), "a commit needs a message");
  // x/.env doesn't exist, so the refusal rests on the name alone.
  EXPECT_EQ(message(git_commit(r.root, {{"message", "m"}, {"paths", {"x/.env"}}})),
            "x/.env: a secret file is never committed");
  // An untracked .env is left unadded.
  write_file(r.root / "b.txt", "b\n");
  write_file(r.root / ".env", "S=1\n");
  auto done = git_commit(r.root, {{"message", "second\nbody"}});
  ASSERT_TRUE(done.ok()) << done.message();
  // Only b.txt is counted. The .env file stays untracked, yet the next commit still reports
  // nothing to commit.
  EXPECT_EQ(done.value()["files"], 1);
  EXPECT_EQ(done.value()["message"], "second");
  EXPECT_EQ(done.value()["branch"], "main");
  EXPECT_EQ(message(git_commit(r.root, {{"message", "again"}})), "nothing to commit: no changes in the folder");
  // A staged secret outside the chat's folder blocks a commit of the whole index.
  fs::create_directories(r.root / "web");
  write_file(r.root / "web/w.txt", "w\n");
  write_file(r.root / "other/.env", "S=2\n");
  sh(r.root, "git add -f other/.env");
  // web/w.txt would be enough for a commit, but git commits the whole index, and other/.env would
  // go along. The message gives its path from the repository's top, not from web.
  EXPECT_EQ(message(git_commit(r.root / "web", {{"message", "w"}})),
            "other/.env is staged and is a secret file: unstage it first");
  sh(r.root, "git reset -q other/.env");
  // With paths: only those.
  write_file(r.root / "c.txt", "c\n");
  write_file(r.root / "d.txt", "d\n");
  // The 5 is not a string and is passed over without failing the call. Only c.txt is committed,
  // while d.txt stays behind.
  auto some = git_commit(r.root, {{"message", "c"}, {"paths", {"c.txt", 5}}});
  ASSERT_TRUE(some.ok()) << some.message();
  EXPECT_EQ(some.value()["files"], 1);
  EXPECT_EQ(git_status(r.root).value()["entries"].dump().find("c.txt"), std::string::npos);
}

// A git that never ends, with a grandchild holding its output open, is
// stopped at the time limit.
TEST(GitTools, AHangingGitIsStoppedAtTheLimit) {
  TempDir t;
  // The background sleep inherits the script's output. Killing just the script would leave that
  // pipe open, and a reader waiting for its end would hang on for 1000 s.
  write_file(t / "bin/git", "#!/bin/sh\nsleep 1000 &\nsleep 1000\n");
  fs::permissions(t / "bin/git", fs::perms(0755));
  const char* old = std::getenv("PATH");
  // The value is copied because setenv may invalidate the pointer from getenv. The old PATH stays
  // behind the new folder, since the script must still find sleep.
  std::string saved = old ? old : "";
  ::setenv("PATH", ((t / "bin").string() + ":" + saved).c_str(), 1);
  auto begun = std::chrono::steady_clock::now();
  auto o = git_status(t.path());
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(message(o), "git took more than 30 s");
  // The 30 s limit plus 10 s of slack for a loaded machine; a passing run therefore takes about
  // half a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(40));
}

namespace {

// What HEAD records against its parent, one "STATUS\tpath[\tpath]" line each.
std::string last_commit(const fs::path& root) {
  std::string out;
  // The empty format drops the commit's header, so just the name and status lines remain, and -M
  // reports a removal and a similar addition as one rename.
  FILE* p = ::popen(("git -C '" + root.string() + "' show -M --name-status --format= HEAD").c_str(), "r");
  if (!p) return "";
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace

// Paths gone from the work tree (a rename's source, a removed file) are
// committed as removals, from the repository's top or from a folder inside it.
TEST(GitTools, CommitRecordsRenamesAndRemovals) {
  struct Case {
    const char* name;
    const char* change;   // run at the repository's top after the first commit
    const char* edit;     // then written to b.txt, when given
    const char* folder;   // the chat's folder inside the repository
    V paths;              // git.commit's paths, null for none
    const char* recorded; // what the commit records
  };
  // The number after R is git's similarity in percent. A plain rename gives 100. In the edited
  // case 29 bytes are kept and "five\n" makes 34, so 29 / 34 = 85 %, written R085.
  const Case cases[] = {
      {"staged rename", "git mv a.txt b.txt", nullptr, "", nullptr, "R100\ta.txt\tb.txt\n"},
      {"staged rename, named", "git mv a.txt b.txt", nullptr, "", V{"a.txt", "b.txt"}, "R100\ta.txt\tb.txt\n"},
      {"rename plus an edit", "git mv a.txt b.txt", "one line of a\ntwo\nthree\nfour\nfive\n", "", nullptr,
       "R085\ta.txt\tb.txt\n"},
      {"staged removal", "git rm -q k.txt", nullptr, "", nullptr, "D\tk.txt\n"},
      {"removal left unstaged", "rm k.txt", nullptr, "", nullptr, "D\tk.txt\n"},
      {"rename inside a folder", "git mv sub/s.txt sub/t.txt", nullptr, "sub", nullptr, "R100\tsub/s.txt\tsub/t.txt\n"},
      {"removal inside a folder", "git rm -q sub/s.txt", nullptr, "sub", nullptr, "D\tsub/s.txt\n"},
  };
  for (const auto& c : cases) {
    Repo r;
    // The first commit's a.txt is only two bytes long. With these four lines one added line stays
    // well above git's 50 % threshold for a rename.
    write_file(r.root / "a.txt", "one line of a\ntwo\nthree\nfour\n");
    write_file(r.root / "k.txt", "k\n");
    write_file(r.root / "sub/s.txt", "s\n");
    // Git removes a folder that it empties, so without this file sub would be gone before
    // git_commit is called in it.
    write_file(r.root / "sub/keep.txt", "keep\n");
    sh(r.root, "git add -A && git commit -qm files");
    sh(r.root, c.change);
    if (c.edit) write_file(r.root / "b.txt", c.edit);
    V args = {{"message", c.name}};
    if (!c.paths.is_null()) args["paths"] = c.paths;
    auto done = git_commit(r.root / c.folder, args);
    // The failure is recorded and the loop goes on, where an ASSERT would skip the remaining
    // cases.
    if (!done.ok()) {
      ADD_FAILURE() << c.name << ": " << done.message();
      continue;
    }
    EXPECT_EQ(last_commit(r.root), c.recorded) << c.name;
    // A clean status shows that no half of a rename was left behind in the index or the work tree.
    EXPECT_EQ(git_status(r.root).value()["clean"], true) << c.name << ": " << git_status(r.root).value().dump();
  }
}
