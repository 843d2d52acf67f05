#include "client_calls/run_in.hpp"

#include <algorithm>
#include <array>

#include "client_calls/check.hpp"
#include "client_calls/git_tools.hpp"
#include "client_calls/read.hpp"
#include "client_calls/search.hpp"
#include "toolkit/listing.hpp"
#include "toolkit/paths.hpp"
#include "toolkit/tool_kinds.hpp"
#include "workspace/archive_tool.hpp"
#include "gate/writes.hpp"
#include "procs/background.hpp"
#include "workspace/push.hpp"

namespace fs = std::filesystem;

namespace client_calls {

namespace {

using Body = Outcome (*)(const fs::path& root, const platform::Value& args, const Context& context);

Outcome of(commands::RunResult r) { return r ? Outcome::of(std::move(*r)) : std::move(r.error()); }

struct Routed {
  std::string_view kind;
  Body body;
};

// The kinds this version runs.
constexpr std::array<Routed, 18> ROUTES = {{
    {"fs.list", [](const fs::path& root, const platform::Value& a, const Context&) { return list(root, a); }},
    {"fs.read", [](const fs::path& root, const platform::Value& a, const Context&) { return read(root, a); }},
    {"fs.search", [](const fs::path& root, const platform::Value& a, const Context&) { return search(root, a); }},
    {"fs.write",
     [](const fs::path& root, const platform::Value& a, const Context& c) { return writes::write(root, a, c.journal); }},
    {"fs.edit",
     [](const fs::path& root, const platform::Value& a, const Context& c) { return writes::edit(root, a, c.journal); }},
    {"fs.delete",
     [](const fs::path& root, const platform::Value& a, const Context& c) { return writes::remove(root, a, c.journal); }},
    {"fs.extract",
     [](const fs::path& root, const platform::Value& a, const Context& c) {
       auto done = archives::extract(root, a, c.journal);
       return done ? Outcome::of(std::move(*done)) : std::move(done.error());
     }},
    {"env.set", [](const fs::path& root, const platform::Value& a, const Context&) { return writes::env_set(root, a); }},
    {"cmd.run",
     [](const fs::path& root, const platform::Value& a, const Context& c) {
       return of(commands::run_with(root, a, c.launcher, c.out, {}));
     }},
    {"cmd.start",
     [](const fs::path& root, const platform::Value& a, const Context& c) {
       return background::start(root, c.session, a, c.launcher);
     }},
    {"cmd.output",
     [](const fs::path&, const platform::Value& a, const Context& c) { return background::output(c.session, a); }},
    {"cmd.stop", [](const fs::path&, const platform::Value& a, const Context& c) { return background::stop(c.session, a); }},
    {"cmd.list", [](const fs::path&, const platform::Value&, const Context& c) { return background::list_call(c.session); }},
    {"cmd.check",
     [](const fs::path& root, const platform::Value& a, const Context& c) {
       if (c.plan) return of(check::run_plan(root, *c.plan, a, c.launcher, c.out));
       return of(check::check(root, a, c.check, c.launcher, c.out));
     }},
    {"git.status", [](const fs::path& root, const platform::Value&, const Context&) { return git_status(root); }},
    {"git.diff", [](const fs::path& root, const platform::Value& a, const Context&) { return git_diff(root, a); }},
    {"git.commit", [](const fs::path& root, const platform::Value& a, const Context&) { return git_commit(root, a); }},
    {"git.push", [](const fs::path& root, const platform::Value& a, const Context&) { return push::push_with(root, a); }},
}};

bool changes_files(std::string_view kind) {
  const auto* row = tool_kind(kind);
  return row && row->changes_files;
}

}  // namespace

std::vector<std::string_view> routed_kinds() {
  std::vector<std::string_view> out;
  for (const auto& r : ROUTES) out.push_back(r.kind);
  return out;
}

Outcome run_in(const fs::path& folder, std::string_view kind, const platform::Value& args, const Context& context) {
  const bool fully_free = std::holds_alternative<commands::Launcher::Free>(context.launcher.form);
  if (changes_files(kind) && !fully_free) {
    auto root = root_of(folder);
    if (!root) return std::move(root.error());
    if (auto stop = protected_call(*root, kind, args)) return std::move(*stop);
  }
  auto route = std::ranges::find(ROUTES, kind, &Routed::kind);
  if (route == ROUTES.end()) return refused(NOT_YET);
  auto root = root_of(folder);
  if (!root) return std::move(root.error());
  Outcome out = route->body(*root, args, context);
  if (out.ok() && json_chars(out.value()) > MAX_RESULT_CHARS) return failed(TOO_LARGE);
  return out;
}

}  // namespace client_calls
