// The table of kinds is the one list of them: the UI's names and its nested
// instruction kinds follow it, and the rule kinds keep their order.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "support/support.hpp"
#include "toolkit/tool_kinds.hpp"

using client_calls::TOOL_KINDS;

namespace {

std::string labels_ts() { return testing_support::read_file(std::string(PELLORA_SOURCE_DIR) + "/ui/src/chat/labels.ts"); }

// The quoted names inside the first `{...}` or `(...)` after `lead`.
std::set<std::string> quoted_after(const std::string& text, const std::string& lead, char open, char close) {
  auto at = text.find(lead);
  EXPECT_NE(at, std::string::npos) << lead;
  if (at == std::string::npos) return {};
  auto from = text.find(open, at + lead.size());
  auto to = text.find(close, from);
  std::string body = text.substr(from, to - from);
  std::set<std::string> out;
  const std::regex name("\"([a-z]+\\.[a-z]+)\"");
  for (std::sregex_iterator it(body.begin(), body.end(), name), stop; it != stop; ++it) out.insert((*it)[1]);
  return out;
}

}  // namespace

TEST(ToolKinds, EachKindIsOneRow) {
  std::set<std::string_view> names;
  for (const auto& k : TOOL_KINDS) EXPECT_TRUE(names.insert(k.name).second) << k.name;
  for (const auto& k : TOOL_KINDS) EXPECT_EQ(client_calls::tool_kind(k.name), &k) << k.name;
  EXPECT_EQ(client_calls::tool_kind("fs.nope"), nullptr);
  EXPECT_EQ(client_calls::tool_kind("FS.READ"), nullptr);
}

TEST(ToolKinds, RuleKindsInTheOrderRulesListThem) {
  const std::vector<std::string_view> want = {"fs.write",   "fs.edit",         "fs.delete",       "fs.save",
                                              "fs.extract", "cmd.run",         "cmd.check",       "cmd.start",
                                              "git.commit", "browser.install", "runtime.install", "secrets",
                                              "skill.run"};
  EXPECT_EQ(std::vector<std::string_view>(client_calls::RULE_KINDS.begin(), client_calls::RULE_KINDS.end()), want);
}

TEST(ToolKinds, TheUiNamesEveryKindACallCanHave) {
  const std::string text = labels_ts();
  std::set<std::string> named;
  for (const auto& n : quoted_after(text, "export const KIND_NAMES", '{', '}')) named.insert(n);
  // secrets is only a rule; browser.install is asked about by its own card.
  std::set<std::string> calls;
  for (const auto& k : TOOL_KINDS)
    if (k.name != "secrets" && k.name != "browser.install") calls.insert(std::string(k.name));
  EXPECT_EQ(named, calls);

  std::set<std::string> nested;
  for (const auto& k : TOOL_KINDS)
    if (!k.instructions_arg.empty()) nested.insert(std::string(k.name));
  EXPECT_EQ(quoted_after(text, "export const NESTED", '(', ')'), nested);
}
