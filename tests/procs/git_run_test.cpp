#include "procs/git_run.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/support.hpp"

TEST(GitRun, OutputsFailuresAndTheTimeLimit) {
  testing_support::TempDir d;
  auto outside = client_calls::git(d.path(), {"status"});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "the folder is not a git repository");
  ASSERT_TRUE(client_calls::git(d.path(), {"init", "-q"}));
  auto prefix = client_calls::git(d.path(), {"rev-parse", "--show-prefix"});
  ASSERT_TRUE(prefix);
  EXPECT_EQ(*prefix, "\n");
  auto bad = client_calls::git(d.path(), {"no-such-command"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("git: git: 'no-such-command' is not a git command")) << bad.error().message();

  // A child of git that keeps the pipes open does not hold the call past its limit.
  auto start = std::chrono::steady_clock::now();
  auto hung = client_calls::git_run(d.path(), {"-c", "alias.hang=!sleep 30 & sleep 30", "hang"}, 1);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "git took more than 1 s");
  EXPECT_LT(took, std::chrono::seconds(5));
}
