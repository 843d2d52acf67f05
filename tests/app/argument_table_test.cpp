// Every command's arguments, as the UI's interface gives them: the table
// registers exactly these, and through the real dispatcher a wrongly typed or
// missing argument is answered before any body runs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <set>

#include "app/command_table.hpp"
#include "dispatch/dispatch.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using V = platform::Value;
using dispatch::Kind;

namespace {

// "key:kind", kind one of s (string), b (boolean), u (unsigned integer),
// j (any JSON), ls (list of strings), lv (list of JSON values), c (channel);
// a final "?" marks an optional argument.
struct Spec {
  const char* name;
  std::vector<const char*> args;
};

const Spec TABLE[] = {
    {"load_settings", {}},
    {"launch_mark", {"step:s"}},
    {"save_settings", {"hubUrl:s", "token:s"}},
    {"hub_request", {"method:s", "path:s", "body:j?", "hubUrl:s?"}},
    {"upload_file", {"sessionId:s", "path:s", "onProgress:c"}},
    {"open_file", {"fileId:s", "name:s"}},
    {"page_url", {"fileId:s"}},
    {"save_file", {"fileId:s", "path:s"}},
    {"send_turn", {"sessionId:s", "body:j", "onEvent:c"}},
    {"attach_turn", {"sessionId:s", "turnId:s", "after:u", "onEvent:c"}},
    {"login_poll", {"hubUrl:s", "loginId:s"}},
    {"sign_out", {"everywhere:b"}},
    {"refresh_token", {}},
    {"open_url", {"url:s"}},
    {"open_tessel", {"path:s"}},
    {"open_tessel_login", {"url:s"}},
    {"open_tessel_connect", {"org:s?", "slug:s?", "name:s?"}},
    {"close_tessel_connect", {}},
    {"tessel_connect_stage", {}},
    {"tessel_connections", {"org:s?"}},
    {"take_connect_link", {}},
    {"workspace_info", {}},
    {"workspace_configure", {"dir:s?", "autoSave:b?", "autoAttach:b?"}},
    {"workspace_save", {"sessionId:s", "label:s", "fileId:s", "name:s"}},
    {"workspace_reveal", {"fileId:s?"}},
    {"workspace_open_link", {"workspaceId:s", "href:s"}},
    {"workspace_page_url", {"workspaceId:s", "href:s"}},
    {"workspace_files", {}},
    {"workspace_upload", {"sessionId:s", "path:s", "onProgress:c"}},
    {"workspaces_recent", {}},
    {"workspaces_open", {"path:s"}},
    {"workspaces_forget", {"id:s"}},
    {"workspaces_tree", {"id:s", "path:s"}},
    {"client_call", {"workspaceId:s", "sessionId:s", "kind:s", "args:j", "dest:s?", "consent:s?", "onOutput:c"}},
    {"zip_import_default", {"name:s"}},
    {"workspace_export_zip", {"workspaceId:s", "path:s", "includeGit:b"}},
    {"workspace_import_zip", {"zipPath:s", "dest:s"}},
    {"changes_list", {"workspaceId:s", "sessionId:s"}},
    {"changes_diff", {"workspaceId:s", "sessionId:s", "path:s"}},
    {"changes_undo", {"workspaceId:s", "sessionId:s", "path:s?", "force:b"}},
    {"workspace_instructions", {"workspaceId:s"}},
    {"workspace_nested_instructions", {"workspaceId:s", "kind:s", "args:j"}},
    {"workspace_switch", {"workspaceId:s?", "args:j"}},
    {"projects_dir_get", {}},
    {"projects_dir_set", {"dir:s"}},
    {"workspaces_set_check", {"id:s", "on:b"}},
    {"permissions_get", {"id:s", "sessionId:s"}},
    {"permissions_set_mode", {"id:s", "mode:s"}},
    {"permissions_set_free", {"sessionId:s", "on:b"}},
    {"permissions_allow", {"id:s", "rule:s"}},
    {"permissions_disallow", {"id:s", "rule:s"}},
    {"local_config_resolve", {"workspaceId:s?", "policy:j?", "orgSkills:lv?", "commands:ls?"}},
    {"local_config_answer", {"workspaceId:s", "answer:s", "handles:ls?"}},
    {"local_skill_text", {"workspaceId:s?", "handle:s"}},
    {"skill_propose", {"workspaceId:s?", "handle:s"}},
    {"background_list", {"sessionId:s?"}},
    {"background_stop", {"id:s"}},
    {"check_update", {}},
    {"install_update", {}},
    {"open_contact_link", {"url:s"}},
};

struct ArgSpec {
  std::string key;
  std::string kind;
  bool optional;
};

std::vector<ArgSpec> parse(const Spec& s) {
  std::vector<ArgSpec> out;
  for (std::string a : s.args) {
    const bool optional = a.ends_with('?');
    if (optional) a.pop_back();
    const auto colon = a.find(':');
    out.push_back({a.substr(0, colon), a.substr(colon + 1), optional});
  }
  return out;
}

const char* kind_code(Kind k) {
  switch (k) {
    case Kind::string: return "s";
    case Kind::boolean: return "b";
    case Kind::u64: return "u";
    case Kind::any: return "j";
    case Kind::strings: return "ls";
    case Kind::values: return "lv";
    case Kind::channel: return "c";
  }
  return "?";
}

// Values of the wrong type for each kind (none for any JSON).
std::vector<V> wrong(const ArgSpec& a) {
  std::vector<V> out;
  if (a.kind == "s") out = {5, true, V::array({"x"})};
  if (a.kind == "b") out = {"false", 0};
  if (a.kind == "u") out = {-1, 2.5, "1"};
  if (a.kind == "ls") out = {"x", V::array({"x", 5})};
  if (a.kind == "lv") out = {"x", V::object()};
  if (a.kind == "c") out = {7};
  // Null stands for "not given": wrong only where the argument is required.
  if (!a.optional && a.kind != "j") out.push_back(nullptr);
  return out;
}

}  // namespace

TEST(ArgumentTable, EveryCommandDeclaresItsArguments) {
  std::set<std::string> listed;
  for (const auto& s : TABLE) {
    listed.insert(s.name);
    const auto* cmd = app::table().find(s.name);
    ASSERT_NE(cmd, nullptr) << s.name;
    std::vector<std::string> want, have;
    for (const auto& a : parse(s)) want.push_back(a.key + ":" + a.kind + (a.optional ? "?" : ""));
    for (const auto& a : cmd->args) have.push_back(a.key + ":" + kind_code(a.kind) + (a.optional ? "?" : ""));
    EXPECT_EQ(have, want) << s.name;
  }
  for (const auto& name : app::table().names()) EXPECT_TRUE(listed.contains(name)) << name << " is not in the table";
}

namespace {

// Every file and link under `root` with its bytes or target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel] = testing_support::read_file(it->path());
    else out[rel] = "/";
  }
  return out;
}

}  // namespace

// A chat whose agent changed a file: every command given one wrongly typed
// argument, or without a required one, answers the invalid-arguments error and
// leaves every file as it was (changes_undo with a path that is no string must
// not read it as absent, which undoes every change of the chat).
TEST(ArgumentTable, WrongOrMissingArgumentsAreRefusedBeforeTheBody) {
  testing_support::TempDir t;
  auto env = testing_support::home_env(t.path());
  for (const char* v : {"XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
    env[v] = (t / (std::string("xdg/") + v)).string();
  env["TMPDIR"] = (t / "tmp").string();
  const fs::path folder = t / "home/proj";
  fs::create_directories(folder);
  fs::create_directories(t / "tmp");
  testing_support::write_file(folder / "notes.txt", "mine\n");

  auto opened = testing_support::call("workspaces_open", {{"path", folder.string()}}, env).last();
  ASSERT_TRUE(opened.contains("answer")) << opened.dump();
  const std::string id = opened["answer"]["id"];
  const V chat = {{"workspaceId", id}, {"sessionId", "s1"}};
  V write = chat;
  write["kind"] = "fs.write";
  write["args"] = {{"path", "notes.txt"}, {"content", "the agent's\n"}};
  write["onOutput"] = "__CHANNEL__:1";
  auto made = testing_support::calls({{{"cmd", "permissions_set_mode"}, {"args", {{"id", id}, {"mode", "workspace"}}}},
                                      {{"cmd", "client_call"}, {"args", write}},
                                      {{"cmd", "changes_list"}, {"args", chat}}},
                                     env);
  ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
  ASSERT_EQ(made.last()["answer"].size(), 1u) << made.last().dump();
  const auto before = snapshot(t.path());

  // Arguments that would reach real state if a body ran: the chat's own folder and session.
  auto valid = [&](const ArgSpec& a) -> V {
    if (a.kind == "b") return false;
    if (a.kind == "u") return 0;
    if (a.kind == "j") return V::object();
    if (a.kind == "ls" || a.kind == "lv") return V::array();
    if (a.kind == "c") return "__CHANNEL__:1";
    if (a.key == "workspaceId" || a.key == "id") return id;
    if (a.key == "sessionId") return "s1";
    if (a.key == "path" || a.key == "dir" || a.key == "dest") return (folder / "notes.txt").string();
    return "x";
  };
  std::vector<V> lines;
  std::vector<std::string> expected;  // the error each call must answer, or its prefix ending in ": invalid "
  for (const auto& s : TABLE) {
    const auto args = parse(s);
    V base = V::object();
    for (const auto& a : args) base[a.key] = valid(a);
    for (const auto& a : args) {
      const std::string lead = fmt::format("invalid args `{}` for command `{}`: ", a.key, s.name);
      for (const auto& bad : wrong(a)) {
        V given = base;
        given[a.key] = bad;
        lines.push_back({{"cmd", s.name}, {"args", given}});
        expected.push_back(lead + "invalid ");
      }
      if (!a.optional) {
        V without = base;
        without.erase(a.key);
        lines.push_back({{"cmd", s.name}, {"args", without}});
        expected.push_back(lead + fmt::format("command {} missing required key {}", s.name, a.key));
      }
    }
  }
  // A number for the path, with force given: refused, nothing undone.
  lines.push_back({{"cmd", "changes_undo"}, {"args", {{"workspaceId", id}, {"sessionId", "s1"}, {"path", 5}, {"force", false}}}});
  expected.push_back("invalid args `path` for command `changes_undo`: invalid type: integer `5`, expected a string");

  auto r = testing_support::calls(lines, env);
  std::vector<V> answers;
  for (auto& l : r.lines)
    if (!l.contains("channel")) answers.push_back(l);
  ASSERT_EQ(answers.size(), lines.size()) << r.stderr_text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& got = answers[i];
    const bool ok = got.contains("error") && got["error"].is_string() &&
                    (expected[i].ends_with(": invalid ") ? got["error"].get<std::string>().starts_with(expected[i])
                                                         : got["error"] == expected[i]);
    EXPECT_TRUE(ok) << lines[i].dump() << "\n  answered " << got.dump() << "\n  expected " << expected[i];
  }
  EXPECT_EQ(snapshot(t.path()), before) << "a refused call changed files";
  EXPECT_EQ(testing_support::read_file(folder / "notes.txt"), "the agent's\n");
}
