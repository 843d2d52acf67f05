/*
 * Checks that TRY yields the value of a successful std::expected and otherwise makes the enclosing
 * function return the error, whether that value is move-only or void.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/try.hpp"

namespace {

using Err = std::expected<void, std::string>;

std::expected<std::unique_ptr<int>, std::string> boxed(bool ok) {
  if (!ok) return std::unexpected(std::string("no box"));
  return std::make_unique<int>(5);
}

Err check(bool ok) { return ok ? Err{} : Err(std::unexpect, "check failed"); }

// reached records the last step passed, so a test can tell which TRY returned. With both steps
// good the result is 5 + 1 = 6.
std::expected<int, std::string> steps(bool box_ok, bool check_ok, int& reached) {
  auto box = TRY(boxed(box_ok));  // move-only values come out moved
  reached = 1;
  TRY(check(check_ok));
  reached = 2;
  return *box + 1;
}

}  // namespace

TEST(Try, GivesTheValueOrReturnsTheErrorUntouched) {
  int reached = 0;
  EXPECT_EQ(steps(true, true, reached), 6);
  EXPECT_EQ(reached, 2);
  reached = 0;
  EXPECT_EQ(steps(false, true, reached).error(), "no box");
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(steps(true, false, reached).error(), "check failed");
  EXPECT_EQ(reached, 1);
}
