// The page's typed command names and the native table are one list, in one order.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "dispatch/dispatch.hpp"
#include "support/support.hpp"

// Reads the page's list from its TypeScript source, so the two markers searched for below must
// stay in that file as written.
TEST(CommandNames, ThePageNamesTheTableInItsOrder) {
  const std::string text =
      testing_support::read_file(std::string(PELLORA_SOURCE_DIR) + "/ui/src/backend/commands.ts");
  auto from = text.find("export const COMMANDS = [");
  ASSERT_NE(from, std::string::npos);
  auto to = text.find("] as const", from);
  ASSERT_NE(to, std::string::npos);
  const std::string body = text.substr(from, to - from);
  std::vector<std::string> page;
  // Only lower-case letters and underscores match; a name with anything else drops out and shows
  // up as a difference.
  const std::regex name("\"([a-z_]+)\"");
  for (std::sregex_iterator it(body.begin(), body.end(), name), stop; it != stop; ++it) page.push_back((*it)[1]);
  std::vector<std::string> native;
  for (auto n : dispatch::command_names()) native.emplace_back(n);
  EXPECT_EQ(page, native);
}
