#include "workspace/push.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <thread>

#include "procs/git_run.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using platform::Value;
using testing_support::TempDir;
using testing_support::write_file;

TEST(PushRules, BranchNamesUrlsAndShownText) {
  for (auto good : {"main", "feature/x-1", "v1.2_b"}) EXPECT_TRUE(push::branch_ok(good)) << good;
  for (auto bad : {"", "-x", "/x", "x/", "x.", "a..b", "a//b", "x.lock", "a/.b", "caf\xC3\xA9", "a b", "a~1"})
    EXPECT_FALSE(push::branch_ok(bad)) << bad;
  EXPECT_FALSE(push::branch_ok(std::string(201, 'a')));

  for (auto good : {"https://github.com/ada/shop", "https://github.com/ada/shop.git", "https://github.com/a-1/x.y_z/"})
    EXPECT_TRUE(push::github_url(good)) << good;
  for (auto bad : {"http://github.com/ada/shop", "https://github.com/-ada/shop", "https://github.com/ada/..",
                   "https://github.com/ada/.", "https://gitHub.com/ada/shop", "https://github.com/ada/shop/x",
                   "https://github.com/ada"})
    EXPECT_FALSE(push::github_url(bad)) << bad;

  for (auto good : {"https://h/x.git", "SSH://h/x", "git+ssh://h/x", "file:///srv/x.git", "/srv/x.git", "git@h:x.git"})
    EXPECT_TRUE(push::transport_ok(good)) << good;
  for (auto bad : {"http://h/x", "git://h/x", "ext::sh -c touch% /tmp/x", "fd::3", "../x", ""})
    EXPECT_FALSE(push::transport_ok(bad)) << bad;

  EXPECT_EQ(push::shown("to https://ada:tok@github.com/x and HTTPS://t@h/y"), "to https://github.com/x and HTTPS://h/y");
  EXPECT_EQ(push::host_of("https://ada:tok@host.example:8443/x"), "host.example:8443");
  EXPECT_EQ(push::host_of("host/x"), "host");
}

namespace {

// A repository with one commit on main and a bare "origin" beside it.
class Repo : public ::testing::Test {
 protected:
  void SetUp() override {
    // No user or system git configuration: no credential helper but ours.
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Ada", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "ada@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "Ada", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "ada@example.com", 1);
    work = dir / "work";
    bare = dir / "origin.git";
    fs::create_directories(work);
    git(dir.path(), {"init", "-q", "--bare", bare.string()});
    git(work, {"init", "-q", "-b", "main"});
    commit("README.md", "# shop\n");
    git(work, {"remote", "add", "origin", bare.string()});
  }
  std::string git(const fs::path& where, const std::vector<std::string>& args) {
    auto out = client_calls::git(where, args);
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out.value_or("");
  }
  void commit(const std::string& path, const std::string& text) {
    write_file(work / path, text);
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", "change " + path});
  }
  std::string message(const client_calls::Outcome& o) { return o.ok() ? o.value().dump() : o.message(); }

  TempDir dir;
  fs::path work, bare;
};

const Value YES = {{"approved", true}};

}  // namespace

TEST_F(Repo, PushesTheCurrentBranchToOriginThenIsUpToDate) {
  auto first = push::push_with(work, YES);
  ASSERT_TRUE(first.ok()) << message(first);
  auto short_id = git(work, {"rev-parse", "--short", "HEAD"});
  short_id.pop_back();
  EXPECT_EQ(first.value().dump(),
            Value({{"branch", "main"}, {"commit", short_id}, {"commits", 1}, {"origin_added", false}, {"pushed", true},
                   {"remote", "origin"}, {"up_to_date", false}})
                .dump());
  EXPECT_EQ(git(bare, {"rev-parse", "refs/heads/main"}), git(work, {"rev-parse", "HEAD"}));
  auto again = push::push_with(work, YES);
  EXPECT_EQ(again.value()["up_to_date"], true);
  EXPECT_EQ(again.value()["commits"], 0);
}

TEST_F(Repo, RefusalsBeforeAnythingIsPushed) {
  git(work, {"remote", "add", "plain", "http://example.com/x.git"});
  git(work, {"remote", "add", "helper", "ext::sh -c touch% /tmp/pwned"});
  const std::string rule =
      "a push goes only to a remote this repository already has (origin) or to a GitHub repository's https address "
      "(https://github.com/OWNER/REPO.git): create the repository first (the GitHub app), then push to its address";
  const std::string forced = "a push is never forced: bring the remote's commits in first (pull or rebase), then push";
  struct Case {
    Value args;
    std::string message;
  };
  const Case cases[] = {
      {{{"approved", "true"}},
       "a push runs only on the user's yes to it in the chat (an approval card): propose it with the git tool's push"},
      {Value::object(),
       "a push runs only on the user's yes to it in the chat (an approval card): propose it with the git tool's push"},
      {{{"approved", true}, {"forceWithLease", true}}, forced},
      {{{"approved", true}, {"tags", true}}, "git.push takes a remote and a branch, not tags"},
      {{{"approved", true}, {"branch", "+main"}}, forced},
      {{{"approved", true}, {"branch", "main:other"}}, forced},
      {{{"approved", true}, {"branch", "a..b"}}, "a..b: not a branch name (a push names one local branch)"},
      {{{"approved", true}, {"branch", "nope"}}, "no local branch nope: commit first"},
      {{{"approved", true}, {"remote", "upstream"}}, "this repository has no remote upstream: " + rule},
      {{{"approved", true}, {"remote", "https://ada:tok@gitlab.com/x.git"}}, "https://gitlab.com/x.git: " + rule},
      {{{"approved", true}, {"remote", "plain"}},
       "plain: git pushes here only over https or ssh (or to a folder on this computer)"},
      {{{"approved", true}, {"remote", "helper"}},
       "helper: git pushes here only over https or ssh (or to a folder on this computer)"},
      {{{"approved", true}, {"remote", "https://github.com/ada/shop.git"}},
       "no git credentials for github.com on this computer: Pellora pushes with the user's own git sign-in and never "
       "stores a token. Ask the user to set one up in a terminal (for GitHub: `gh auth login`, then `gh auth "
       "setup-git`; or a credential helper, `git config --global credential.helper libsecret`), then push again"},
  };
  for (const auto& c : cases) {
    auto o = push::push_with(work, c.args);
    ASSERT_FALSE(o.ok()) << c.args;
    EXPECT_EQ(o.message(), c.message) << c.args;
  }
  EXPECT_FALSE(fs::exists("/tmp/pwned"));
  EXPECT_EQ(git(bare, {"for-each-ref"}), "");

  git(work, {"checkout", "-q", "--detach"});
  EXPECT_EQ(message(push::push_with(work, YES)), "not on a branch (a detached HEAD): name the branch to push");
  EXPECT_EQ(message(push::push_with(dir / "elsewhere-not-a-repo", YES)).substr(0, 5), "git: ");
}

TEST_F(Repo, ASecretFileInTheCommitsIsNeverPublished) {
  commit("config/.env", "TOKEN=1\n");
  commit("config/.env", "");
  git(work, {"rm", "-q", "config/.env"});
  git(work, {"commit", "-q", "-m", "drop"});
  EXPECT_EQ(message(push::push_with(work, YES)),
            "config/.env is in the commits to push and is a secret file: a push never publishes one. Take it out of "
            "those commits first (git rm --cached, then amend)");
  EXPECT_EQ(git(bare, {"for-each-ref"}), "");
}

TEST_F(Repo, TheScanAsksTheRemoteWhatItHasAndReadsNamesGitWouldQuote) {
  const std::string refused =
      " is in the commits to push and is a secret file: a push never publishes one. Take it out of those commits "
      "first (git rm --cached, then amend)";
  enum Trick { none, tracking_ref, replacement };
  struct Case {
    const char* name;
    std::string path;
    Trick trick;
  };
  const Case cases[] = {
      {"a forged tracking ref", "config/.env", tracking_ref},
      {"a replacement that hides the commit", ".env", replacement},
      {"a quote in a folder name", "a\"b/.env", none},
      {"a tab in a folder name", "t\tab/.env", none},
      {"a backslash and a line end", "x\\y\nz/.env", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    commit(c.path, "TOKEN=1\n");
    if (c.trick == tracking_ref) {
      // The folder claims the remote already has the commits.
      git(work, {"update-ref", "refs/remotes/origin/main", "HEAD"});
      git(work, {"update-ref", "refs/remotes/origin/HEAD", "HEAD"});
    } else if (c.trick == replacement) {
      // git would show a twin without the secret in its place, and push the real one.
      auto real = git(work, {"rev-parse", "HEAD"});
      real.pop_back();
      git(work, {"rm", "-q", "--cached", c.path});
      write_file(work / "b.txt", "b\n");
      git(work, {"add", "b.txt"});
      git(work, {"commit", "-q", "--amend", "-m", "twin"});
      auto twin = git(work, {"rev-parse", "HEAD"});
      twin.pop_back();
      git(work, {"reset", "-q", "--hard", real});
      git(work, {"replace", real, twin});
    }
    EXPECT_EQ(message(push::push_with(work, YES)), c.path + refused);
    EXPECT_EQ(git(bare, {"for-each-ref"}), "");
    git(work, {"--no-replace-objects", "reset", "-q", "--hard", "HEAD~1"});
    git(work, {"update-ref", "-d", "refs/remotes/origin/main"});
    if (c.trick == replacement) git(work, {"replace", "-d", git(work, {"replace", "-l"}).substr(0, 40)});
  }
}

TEST_F(Repo, ANewAddressGetsAllHistoryScannedEvenWhatAnotherRemoteHas) {
  commit(".env", "TOKEN=1\n");
  git(work, {"remote", "add", "backup", (dir / "backup.git").string()});
  git(dir.path(), {"init", "-q", "--bare", (dir / "backup.git").string()});
  git(work, {"push", "-q", "backup", "main"});
  git(work, {"config", "credential.helper", "store"});
  EXPECT_EQ(message(push::push_with(work, {{"approved", true}, {"remote", "https://github.com/ada/shop.git"}})),
            ".env is in the commits to push and is a secret file: a push never publishes one. Take it out of those "
            "commits first (git rm --cached, then amend)");
}

TEST_F(Repo, ARejectedPushIsExplained) {
  ASSERT_TRUE(push::push_with(work, YES).ok());
  // Someone else pushes first.
  auto other = dir / "other";
  git(dir.path(), {"clone", "-q", "-b", "main", bare.string(), other.string()});
  write_file(other / "b.md", "b");
  git(other, {"add", "-A"});
  git(other, {"commit", "-q", "-m", "theirs"});
  git(other, {"push", "-q", "origin", "main"});
  commit("c.md", "c");
  EXPECT_EQ(message(push::push_with(work, YES)),
            "origin has commits this branch doesn't (rejected: not a fast-forward). a push is never forced: bring the "
            "remote's commits in first (pull or rebase), then push");
}

TEST_F(Repo, ARemoteThatNeverAnswersIsGivenUpAtTheTimeLimit) {
  // An ssh remote whose connection hangs, with a child that would outlive it.
  auto pid_file = dir / "helper.pid";
  auto hang = dir / "hang-ssh";
  write_file(hang, "#!/bin/sh\nsleep 300 &\necho $! > '" + pid_file.string() + "'\nwait\n");
  fs::permissions(hang, fs::perms::owner_all);
  git(work, {"remote", "add", "slow", "ssh://git.example.com/shop.git"});
  git(work, {"config", "core.sshCommand", hang.string()});
  git(work, {"config", "ssh.variant", "simple"});
  auto o = push::push_with(work, {{"approved", true}, {"remote", "slow"}}, 1);
  ASSERT_FALSE(o.ok()) << message(o);
  EXPECT_EQ(o.message(), "git took more than 1 s");
  // The whole process group was stopped, the helper's child with it.
  auto pid = std::stoi(testing_support::read_file(pid_file));
  auto state = [&] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    return line.empty() ? std::string() : line.substr(line.rfind(')') + 2, 1);
  };
  // Killed is not yet reaped: wait a little for it to be gone or a zombie.
  std::string now = state();
  for (int i = 0; i < 200 && !now.empty() && now != "Z"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = state();
  }
  EXPECT_TRUE(now.empty() || now == "Z") << "the helper's child is still " << now;
  EXPECT_EQ(git(bare, {"for-each-ref"}), "");
}
