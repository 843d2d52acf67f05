/*
 * Checks how a computer's display name is chosen from machine-info text and a host name, with both
 * passed in as strings so that no system file matters. The last test alone asks the real machine,
 * and so checks only limits that hold anywhere.
 */
#include <gtest/gtest.h>

#include "platform/os_open.hpp"

using os_open::device_name_from;
using os_open::pretty_hostname;

TEST(DeviceName, PrettyNameThenHostNameThenComputer) {
  const std::string seventy(70, 'x');
  struct Case {
    std::optional<std::string> info, host;
    std::string name;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Ada's Laptop\"\nCHASSIS=laptop\n", "ada-laptop", "Ada's Laptop"},
      {"CHASSIS=laptop\n", "ada-laptop", "ada-laptop"},
      {std::nullopt, "  ada-laptop \n", "ada-laptop"},
      {"PRETTY_HOSTNAME=\"   \"\n", "host", "host"},
      {"PRETTY_HOSTNAME=\"  " + seventy + "  \"", "host", std::string(60, 'x')},
      {"PRETTY_HOSTNAME=caf\xC3\xA9", "host", "caf\xC3\xA9"},
      {"PRETTY_HOSTNAME=\"bad \xFF\"", "host", "host"},
      {std::nullopt, std::nullopt, "computer"},
      {std::nullopt, " \t", "computer"},
      {std::nullopt, "\xFF", "computer"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_name_from(c.info, c.host), c.name) << c.info.value_or("(none)");
}

// Adjacent quoted pieces join, so the doubled quote in the first line vanishes. An unquoted value
// ends at the comment sign but keeps the space before it, and the last of two assignments wins.
TEST(DeviceName, MachineInfoQuoting) {
  EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME='It''s here'\n"), "Its here");
  EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME=\"say \\\"hi\\\"\"\n"), "say \"hi\"");
  EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME=plain # note\n"), "plain ");
  EXPECT_EQ(pretty_hostname("# PRETTY_HOSTNAME=commented\nICON_NAME=x"), std::nullopt);
  EXPECT_EQ(pretty_hostname("PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second"), "second");
}

TEST(DeviceName, ThisComputerHasOne) {
  auto name = os_open::device_name();
  EXPECT_FALSE(name.empty());
  // The size is in bytes: 60 characters of at most 4 UTF-8 bytes each make 240.
  EXPECT_LE(name.size(), 240u);
}
