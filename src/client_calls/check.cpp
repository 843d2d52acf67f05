/*
 * Works out which project checks a call should run and runs them as one shell script. plan tries
 * its sources in order: the nearest folders above the paths in the arguments, then a command given
 * in the arguments, then the project files in the root. The resulting Plan carries a readable
 * command line beside the script, and run_plan executes it without working it out again. When
 * nothing is to run, a reason word travels in the Plan's place and check reports it.
 */
#include "client_calls/check.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "local_config/instructions.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace fs = std::filesystem;

namespace check {

namespace {

constexpr std::size_t FILE_CAP = std::size_t{4} << 20;

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

// A file that can't be read or isn't UTF-8 gives nullopt, so detect goes on as if it weren't
// there.
std::optional<std::string> read_text(const fs::path& p) {
  auto r = platform::files::read_small(p, FILE_CAP, true);
  if (!r || !platform::text::is_utf8(*r)) return std::nullopt;
  return std::move(*r);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string replace_quotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Nothing can be escaped inside a shell's single quotes, so the quote is closed, an escaped
    // one added and the quoting reopened: it's becomes it'\''s.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out;
}

std::vector<std::string> string_paths(const platform::Value& args) {
  std::vector<std::string> out;
  if (args.is_object() && args.contains("paths") && args["paths"].is_array())
    for (const auto& p : args["paths"])
      if (p.is_string()) out.push_back(p.get<std::string>());
  return out;
}

std::optional<std::string> command_arg(const platform::Value& args) {
  if (!args.is_object() || !args.contains("command") || !args["command"].is_string()) return std::nullopt;
  std::string c(platform::text::trim(args["command"].get_ref<const std::string&>()));
  if (c.empty()) return std::nullopt;
  return c;
}

const RE2& check_line() {
  // Finds a whole line in any letter case, with an optional list mark and bold marks: "-
  // **Check**: make test" captures "make test". The lazy group leaves trailing blanks out.
  static const RE2 re(R"((?im)^[ \t]*(?:[-*][ \t]+)?(?:\*\*|__)?check(?:\*\*|__)?[ \t]*:(?:\*\*|__)?[ \t]*(.+?)[ \t]*$)");
  return re;
}

}  // namespace

std::string quote(std::string_view text) {
  // Empty text must still yield a word, or the argument would vanish from the command line. Plain
  // words stay bare for reading: src/app is unchanged, my dir becomes 'my dir'.
  if (text.empty()) return "''";
  if (std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == '/';
      }))
    return std::string(text);
  // Appended, not "'" + ...: GCC 12 warns falsely (-Wrestrict) on that form at -O3.
  std::string quoted = "'";
  (quoted += replace_quotes(text)) += '\'';
  return quoted;
}

// Each command gets its own subshell, so a cd or exit inside it doesn't reach the next one. A
// failure only sets rc, so later commands still run and the script ends with 1. The command "a"
// gives: rc=0; echo '$ a'; (a) || rc=1; exit $rc
std::string script(const std::vector<std::string>& commands) {
  std::string out = "rc=0; ";
  for (const auto& c : commands) out += fmt::format("echo '$ {}'; ({}) || rc=1; ", replace_quotes(c), c);
  return out + "exit $rc";
}

// Three different answers: nullopt when the text names no check, an empty list when a check line
// switches checks off, or a list of one command. A check line wins over a tests line.
std::optional<std::vector<std::string>> named(std::string_view text) {
  static const RE2 test_line(
      R"((?im)^[ \t]*(?:[-*][ \t]+)?(?:\*\*|__)?(?:tests?|testes|testar|testing|pruebas?|run(?:ning)? (?:the )?tests|rodar (?:os )?testes)(?:\*\*|__)?[ \t]*:(?:\*\*|__)?[^`\n]*`([^`\n]+)`)");
  static const RE2 backquoted(R"(`([^`]+)`)");
  re2::StringPiece s(text.data(), text.size());
  std::string value;
  if (RE2::PartialMatch(s, check_line(), &value)) {
    value = std::string(platform::text::trim(value));
    std::string inner;
    // A backquoted part is taken alone: "Check: run `make test` first" gives make test.
    if (RE2::PartialMatch(value, backquoted, &inner)) value = std::string(platform::text::trim(inner));
    // The dots are stripped from the lower-cased copy only, so "None." switches checks off while a
    // real command keeps its dots.
    std::string word = platform::text::lower(value);
    while (!word.empty() && word.front() == '.') word.erase(0, 1);
    while (!word.empty() && word.back() == '.') word.pop_back();
    for (std::string_view off : {"-", "no", "off", "n/a", "false", "none"})
      if (word == off) return std::vector<std::string>{};
    return std::vector<std::string>{value};
  }
  // Here the backquotes are required, so prose such as "Tests: see the wiki" is not taken for a
  // command.
  if (RE2::PartialMatch(s, test_line, &value)) {
    value = std::string(platform::text::trim(value));
    if (value.empty()) return std::nullopt;
    return std::vector<std::string>{value};
  }
  return std::nullopt;
}

// The first project file that can be read decides: with a package.json the function returns even
// if it found nothing there, and pyproject.toml and Cargo.toml are not looked at.
std::vector<std::string> detect(const fs::path& folder) {
  std::vector<std::string> out;
  if (auto pkg = read_text(folder / "package.json")) {
    // Parsing without exceptions: broken JSON comes back discarded and leaves scripts empty, so at
    // most the local tsc is offered.
    auto v = platform::Value::parse(*pkg, nullptr, false);
    platform::Value scripts = platform::Value::object();
    if (!v.is_discarded() && v.is_object() && v.contains("scripts") && v["scripts"].is_object()) scripts = v["scripts"];
    auto has = [&](const char* name) { return scripts.contains(name) && scripts[name].is_string(); };
    if (!scripts.contains("typecheck") && is_file(folder / "tsconfig.json") && present(folder / "node_modules/.bin/tsc"))
      out.push_back("node_modules/.bin/tsc --noEmit");
    std::string runner = is_file(folder / "pnpm-lock.yaml")                                    ? "pnpm run {}"
                         : is_file(folder / "yarn.lock")                                       ? "yarn run {}"
                         : (is_file(folder / "bun.lockb") || is_file(folder / "bun.lock")) ? "bun run {}"
                                                                                               : "npm run -s {}";
    for (const char* name : {"typecheck", "lint", "test"}) {
      if (!has(name)) continue;
      // npm's placeholder test script holds this text and exits with an error, so running it would
      // fail the check in a project without tests.
      if (std::string_view(name) == "test" &&
          scripts[name].get_ref<const std::string&>().find("no test specified") != std::string::npos)
        continue;
      out.push_back(fmt::format(fmt::runtime(runner), name));
    }
    return out;
  }
  if (auto py = read_text(folder / "pyproject.toml")) {
    const bool uv = is_file(folder / "uv.lock");
    if (py->find("ruff") != std::string::npos) out.push_back(uv ? "uv run ruff check ." : "ruff check .");
    if (py->find("pytest") != std::string::npos) out.push_back(uv ? "uv run pytest -q" : "python -m pytest -q");
    return out;
  }
  if (is_file(folder / "Cargo.toml")) out.push_back("cargo check --quiet --all-targets");
  return out;
}

// Walks up from the deepest folder of each path and stops at the first one that settles its
// checks. The root is compared with canonical paths, so it should be canonical itself. It never
// becomes an entry; plan handles it separately.
std::vector<Entry> nearest(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<Entry> entries;
  for (const auto& path : paths) {
    if (path.size() > 500 || path.starts_with('/') || path.starts_with('~') ||
        path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
      continue;
    std::vector<std::string> parts;
    for (auto p : platform::text::split(path, '/'))
      if (!p.empty() && p != ".") parts.emplace_back(p);
    if (parts.empty()) continue;
    parts.pop_back();
    if (parts.empty() || std::ranges::find(parts, "..") != parts.end()) continue;
    for (std::size_t depth = parts.size(); depth >= 1; --depth) {
      std::string dir = join({parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(depth)}, "/");
      // A folder already entered ends this walk, so two changed files below it don't run its
      // checks twice.
      if (std::ranges::any_of(entries, [&](const Entry& e) { return e.folder == dir; })) break;
      std::error_code ec;
      auto real = fs::canonical(root / dir, ec);
      // The test is made on the resolved path: a link leading out of the root is passed over and
      // the walk goes on with the folder above.
      if (ec || !platform::files::inside(real, root) || real == root || !fs::is_directory(real, ec)) continue;
      auto record = instructions::read(root, dir, 12000);
      std::string text = record ? record->text : "";
      std::optional<std::vector<std::string>> checks;
      // A check line in the folder's instructions beats detection; a tests line is used only when
      // detection finds nothing.
      if (RE2::PartialMatch(text, check_line())) {
        checks = named(text);
      } else {
        // Read through the folder's descriptor, reached from the root without
        // following a link: a folder swapped since the check is not read.
        std::vector<std::string> found;
        if (auto top = platform::beneath::open_folder(root))
          if (auto held = platform::beneath::open_dir(top->get(), real.lexically_relative(root).native()))
            found = detect(platform::beneath::path_at(held->get()));
        // An empty detection must not become an empty list, which would mean "checks are off here"
        // and end the walk instead of trying the parent.
        checks = found.empty() ? named(text) : std::optional(found);
      }
      if (checks) {
        entries.push_back({dir, std::move(*checks)});
        break;
      }
    }
    if (entries.size() >= 3) break;
  }
  return entries;
}

std::variant<NoEntries, NothingToRun, Plan> nearest_of(const fs::path& root, const platform::Value& args) {
  auto entries = nearest(root, string_paths(args));
  if (entries.empty()) return NoEntries{};
  std::vector<std::string> items;
  std::optional<std::string> cwd;
  for (const auto& e : entries)
    for (const auto& c : e.checks) {
      // Each command carries its own cd because the script starts in the root. The reported cwd is
      // the first folder that has a command.
      if (!cwd) cwd = e.folder;
      items.push_back(fmt::format("cd {} && {}", quote(e.folder), c));
    }
  // Entries without commands mean the nearest folders switched checks off. That differs from
  // NoEntries, which lets plan try its other sources.
  if (items.empty()) return NothingToRun{};
  return Plan{join(items, " && "), script(items), "nearest", cwd};
}

std::variant<Plan, std::string> plan(const fs::path& root, const platform::Value& args, bool on) {
  if (!on) return std::string("off");
  auto n = nearest_of(root, args);
  if (auto* p = std::get_if<Plan>(&n)) return std::move(*p);
  if (std::holds_alternative<NothingToRun>(n)) return std::string("none");
  // The given command serves as both the reported line and the script, without the echo and rc
  // wrapping.
  if (auto c = command_arg(args)) return Plan{*c, *c, "instructions", std::nullopt};
  auto checks = detect(root);
  if (checks.empty()) return std::string("none");
  return Plan{join(checks, " && "), script(checks), "detected", std::nullopt};
}

std::optional<std::string> planned(const fs::path& root, const platform::Value& args, bool on) {
  auto p = plan(root, args, on);
  if (auto* x = std::get_if<Plan>(&p)) return x->command;
  return std::nullopt;
}

commands::RunResult run_plan(const fs::path& root, const Plan& plan, const platform::Value& args,
                             const commands::Launcher& launcher, const commands::Sink& sink) {
  std::uint64_t timeout = 180;
  if (args.is_object() && args.contains("timeout_s")) {
    const auto& t = args["timeout_s"];
    // A negative, fractional or non-number timeout keeps the default of 180.
    if (t.is_number_unsigned() || (t.is_number_integer() && t.get<std::int64_t>() >= 0)) timeout = t.get<std::uint64_t>();
  }
  platform::Value run = platform::Value::object();
  run["command"] = plan.script;
  run["timeout_s"] = timeout;
  auto r = commands::run_with(root, run, launcher, sink, {{"CI", "1"}});
  if (!r) return r;
  if (!r->is_object()) return r;
  platform::Sorted out = *r;
  // The result shows the readable command line in place of the wrapped script that was passed to
  // the runner.
  out["command"] = plan.command;
  if (plan.cwd) out["cwd"] = *plan.cwd;
  out["ran"] = true;
  out["source"] = plan.source;
  return platform::sorted(out);
}

commands::RunResult check(const fs::path& root, const platform::Value& args, bool on,
                          const commands::Launcher& launcher, const commands::Sink& sink) {
  auto p = plan(root, args, on);
  if (auto* x = std::get_if<Plan>(&p)) return run_plan(root, *x, args, launcher, sink);
  platform::Value v = platform::Value::object();
  v["ran"] = false;
  v["reason"] = std::get<std::string>(p);
  return v;
}

}  // namespace check
