// The README's list of commands without a body yet is the command table's:
// it stays true as bodies arrive.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/command_table.hpp"
#include "dispatch/dispatch.hpp"

namespace {

// The names in backticks of the README bullet that begins with `lead`, in order.
std::vector<std::string> readme_names(const std::string& lead) {
  std::ifstream in(std::string(PELLORA_SOURCE_DIR) + "/README.md");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  auto at = text.find("\n- " + lead);
  if (at == std::string::npos) return {};
  // The bullet runs to the next bullet, heading or blank line.
  auto end = text.find("\n\n", at + 1);
  for (std::string_view stop : {"\n- ", "\n#"}) end = std::min(end, text.find(stop, at + 1));
  const std::string bullet = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  std::vector<std::string> out;
  const std::regex name("`([a-z_]+)`");
  for (std::sregex_iterator it(bullet.begin(), bullet.end(), name), stop; it != stop; ++it) out.push_back((*it)[1]);
  return out;
}

}  // namespace

TEST(CommandTable, TheReadmeNamesEveryCommandWithoutABodyYet) {
  std::vector<std::string> missing;
  for (auto name : dispatch::command_names())
    if (!app::table().find(name)) missing.emplace_back(name);
  const auto listed = readme_names("Commands of the UI's interface without a body yet");
  if (missing.empty()) {
    EXPECT_EQ(listed, std::vector<std::string>{}) << "every command has a body: drop the README's list";
  } else {
    std::string names;
    for (const auto& n : missing) names += (names.empty() ? "`" : ", `") + n + "`";
    EXPECT_EQ(listed, missing) << "README.md, \"What it does not do yet\": the commands without a body are " << names;
  }
}

TEST(CommandTable, EveryRegisteredCommandIsOfTheInterface) {
  for (const auto& name : app::table().names()) EXPECT_TRUE(dispatch::is_command_name(name)) << name;
}
