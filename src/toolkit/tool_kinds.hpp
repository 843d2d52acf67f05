#pragma once
// The kinds of the agent's calls, one row each: how the gate judges a kind,
// whether an allow rule may name it, what it does to the folder and where it
// goes. Everything that treats kinds apart (the rule parser, the decision, the
// routes, the settings guard, Fully free's paths, the nested instructions)
// reads this table, so a new kind is one row here and one body where it runs.
#include <array>
#include <string_view>

namespace client_calls {

// How the gate decides a kind: by its path, by its command line (or a like
// subject), allowed by policy, or always asked.
enum class GateClass { path, command, free, other };

// Where a call of the kind goes. `tool` runs its body behind the gate's answer,
// `save` too (a link download or a chat file); `none` is judged by the gate and
// then answered as not built yet. The others are routed before the gate is
// asked: to code that asks it itself (browser and skill calls), to the folder
// exchange, or refused as not built yet (`not_yet`).
enum class Route { tool, save, none, browser, skill, preview, export_, import, not_yet };

struct ToolKind {
  std::string_view name;
  GateClass gate;
  Route route = Route::tool;
  // An allow rule may name it (the rules list these kinds in table order).
  bool rule = false;
  // It changes files: the folder's settings files are out of its reach, and
  // the chat's journal keeps what it changes.
  bool changes_files = false;
  // Its paths may lead out of the folder: in Fully free it runs where they lead.
  bool may_leave = false;
  // The argument whose path says which nested instructions apply, and whether
  // it names a file (its folder's instructions) or a folder.
  std::string_view instructions_arg = {};
  bool instructions_file = false;
};

// The allow-rule kinds come first, in the order the rule parser lists them.
inline constexpr std::array<ToolKind, 30> TOOL_KINDS = {{
    {"fs.write", GateClass::path, Route::tool, true, true, true, "path", true},
    {"fs.edit", GateClass::path, Route::tool, true, true, true, "path", true},
    {"fs.delete", GateClass::path, Route::tool, true, true, true, "path", true},
    {"fs.save", GateClass::path, Route::save, true, true, true, "path", true},
    {"fs.extract", GateClass::path, Route::tool, true, true, true, "folder", false},
    {"cmd.run", GateClass::command, Route::tool, true, false, false, "cwd", false},
    {"cmd.check", GateClass::command, Route::tool, true},
    {"cmd.start", GateClass::command, Route::tool, true},
    {"git.commit", GateClass::command, Route::tool, true},
    {"browser.install", GateClass::command, Route::none, true},
    {"runtime.install", GateClass::command, Route::not_yet, true},
    // No call has this kind: it is the rule kind of secret-file access.
    {"secrets", GateClass::path, Route::none, true},
    {"skill.run", GateClass::command, Route::skill, true},
    {"fs.list", GateClass::free, Route::tool, false, false, true, "path", false},
    {"fs.read", GateClass::free, Route::tool, false, false, true, "path", true},
    {"fs.search", GateClass::free, Route::tool, false, false, true, "path", false},
    {"env.set", GateClass::free},
    {"cmd.output", GateClass::free},
    {"cmd.stop", GateClass::free},
    {"cmd.list", GateClass::free},
    {"git.status", GateClass::free},
    {"git.diff", GateClass::free},
    {"git.push", GateClass::free},
    {"skill.read", GateClass::free, Route::skill},
    {"browser.fetch", GateClass::free, Route::browser},
    {"browser.screenshot", GateClass::free, Route::browser},
    {"workspace.pack", GateClass::free, Route::preview},
    {"workspace.export", GateClass::free, Route::export_},
    {"workspace.import", GateClass::free, Route::import},
    {"workspace.switch", GateClass::free, Route::none},
}};

// The row of a kind, or null for a kind this version does not know.
const ToolKind* tool_kind(std::string_view name);

// The allow-rule kinds, in table order.
inline constexpr std::size_t RULE_KIND_COUNT = [] {
  std::size_t n = 0;
  for (const auto& k : TOOL_KINDS) n += k.rule;
  return n;
}();
inline constexpr std::array<std::string_view, RULE_KIND_COUNT> RULE_KINDS = [] {
  std::array<std::string_view, RULE_KIND_COUNT> out{};
  std::size_t n = 0;
  for (const auto& k : TOOL_KINDS)
    if (k.rule) out[n++] = k.name;
  return out;
}();

}  // namespace client_calls
