#pragma once
// The connect flow: drives the platform window to the place where an outside
// app is connected, and follows what the window and its pop-ups load.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace connect_flow {

enum class Stage { Idle, Started, Authorizing, Browser, Returned, Closed, Moved, NotOffered };
const char* wire_word(Stage s);
const char* note_word(Stage s);

inline constexpr std::string_view SWITCHER = "/vantorel_plus/organization_switcher";
inline constexpr std::string_view NEW_LAYOUT = "/vantorel_plus/unified_tools";
inline constexpr std::string_view AGENT_APPS = "/vantorel_plus/unified_tools?tab=agent_apps";
inline constexpr std::string_view OLD_LAYOUT = "/vantorel_plus/connections";
inline constexpr std::string_view NEW_LAYOUT_NAME = "the new Agent Apps layout (Tools & Integrations › Connections)";
inline constexpr std::string_view OLD_LAYOUT_NAME = "the old Connections layout (Create connection)";
inline constexpr std::string_view REPORT_PATH = "/__pellora/connect/";

using Opt = std::optional<std::string>;

std::expected<std::string, std::string> connect_goal(const Opt& org, const Opt& slug, const Opt& name);
std::expected<void, std::string> open_connect(const Opt& org, const Opt& slug, const Opt& name);
void close_connect();
Stage connect_stage();

// Takes the pending goal out, for the next finished load of the app host.
std::optional<std::string> take_goal();

bool hand_off(std::string_view url);
void flow_loaded(std::string_view url);
void flow_closed();

enum class Problem { Moved, NotOffered, Unknown };
struct Report {
  Problem problem;
  std::string at;
};
std::optional<Report> runner_report(std::string_view url);
void flow_reported(const Report& report);

std::string hand_over(std::string_view goal);
// The connect runner, a fixed script.
const char* runner_script();

// Back to no flow at all (tests).
void reset();

}  // namespace connect_flow
