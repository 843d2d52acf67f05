/*
 * Turns a skill script's path into the argv that runs it, or into a coded failure. launch picks
 * interpreter names from the declared map, the extension table or the "#!" line, expands each
 * through candidates into command prefixes, and takes the first whose program the caller's
 * available callback accepts. Found can answer that callback: it asks a shell through look_up and
 * keeps the answers under a mutex. launch itself starts no process.
 */
#include "skills/skill_launch.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "platform/runtime.hpp"
#include "platform/text.hpp"

namespace skill_launch {

namespace {

// program_names walks this list, so a program reachable only through a name absent here is left
// out of the shared probe and Found probes it alone.
constexpr std::string_view NAMES[] = {"python", "uv",  "node", "tsx",        "bun", "bash", "sh",
                                      "zsh",    "pwsh", "powershell", "cmd", "ruby", "perl"};

struct Ext {
  std::string_view ext;
  std::vector<std::string_view> names;
};

// Keys are written as extension() returns them, in lower case with the dot. Within a row the
// earlier name is preferred, so .sh uses sh only where bash is missing.
const std::vector<Ext>& extensions() {
  static const std::vector<Ext> table = {
      {".py", {"python"}}, {".js", {"node"}},  {".mjs", {"node"}},          {".cjs", {"node"}},
      {".sh", {"bash", "sh"}}, {".bash", {"bash"}}, {".zsh", {"zsh"}},         {".rb", {"ruby"}},
      {".pl", {"perl"}},   {".ps1", {"pwsh", "powershell"}}, {".cmd", {"cmd"}}, {".bat", {"cmd"}},
  };
  return table;
}

bool plain_word(std::string_view n) {
  return !n.empty() && std::ranges::all_of(n, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// Accepts python3.12 but neither "python3." nor python3.x: at least one digit must follow the
// 8-byte prefix, and nothing but digits.
bool python3_minor(std::string_view p) {
  if (!p.starts_with("python3.") || p.size() == 8) return false;
  return std::ranges::all_of(p.substr(8), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Each prefix is a program plus the words that must stand before the script. Several prefixes are
// alternatives in order of preference; an empty list means the name is unknown or has no form on
// this platform, as cmd outside Windows.
std::vector<Prefix> candidates(std::string_view platform, std::string_view name) {
  const bool windows = platform == "windows";
  if (name == "python") return windows ? std::vector<Prefix>{{"py", "-3"}, {"python3"}, {"python"}}
                                       : std::vector<Prefix>{{"python3"}, {"python"}};
  if (name == "uv") return {{"uv", "run", "--script"}};
  if (name == "bun") return {{"bun", "run"}};
  if (name == "pwsh") {
    if (windows) return {{"pwsh", "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"}};
    return {{"pwsh", "-NoLogo", "-NoProfile", "-NonInteractive", "-File"}};
  }
  if (name == "powershell") {
    if (!windows) return {};
    return {{"powershell", "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"}};
  }
  if (name == "cmd") return windows ? std::vector<Prefix>{{"cmd", "/d", "/c"}} : std::vector<Prefix>{};
  for (std::string_view n : {"node", "tsx", "bash", "sh", "zsh", "ruby", "perl"})
    if (name == n) return {{std::string(n)}};
  return {};
}

// On linux, python gives both python3 and python while powershell and cmd give nothing, so the 13
// names yield 12 programs.
std::vector<std::string> program_names(std::string_view platform) {
  std::vector<std::string> out;
  for (auto name : NAMES)
    for (const auto& prefix : candidates(platform, name))
      if (std::ranges::find(out, prefix.front()) == out.end()) out.push_back(prefix.front());
  return out;
}

std::string extension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view seg = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Leading dots belong to the name, not to an extension: .bashrc gives "", while .env.py and
  // Build.PY both give .py.
  std::size_t start = seg.find_first_not_of('.');
  if (start == std::string_view::npos) return "";
  std::string_view rest = seg.substr(start);
  auto dot = rest.rfind('.');
  if (dot == std::string_view::npos) return "";
  return "." + platform::text::ascii_lower(rest.substr(dot + 1));
}

bool is_script(std::string_view path) {
  static const RE2 re(R"(^scripts/(?:[^/\\\x00]+/)*[^/\\\x00]+$)");
  if (!RE2::FullMatch(re2::StringPiece(path.data(), path.size()), re)) return false;
  // The pattern takes . and .. for ordinary segments, so scripts/../x matches it and has to be
  // refused here.
  for (auto seg : platform::text::split(path, '/'))
    if (seg == "." || seg == "..") return false;
  return true;
}

std::optional<std::string> shebang(std::string_view head) {
  if (!head.starts_with("#!")) return std::nullopt;
  auto words = platform::text::split_white(head.substr(2));
  if (words.empty()) return std::nullopt;
  auto first = words.front();
  std::string_view program = first.substr(first.rfind('/') == std::string_view::npos ? 0 : first.rfind('/') + 1);
  if (program == "env") {
    // Steps over env's options: "#!/usr/bin/env -S python3 -u" passes -S, reaches python3 and ends
    // as python.
    auto next = std::find_if(words.begin() + 1, words.end(), [](std::string_view w) { return !w.starts_with('-'); });
    if (next == words.end()) return std::nullopt;
    program = *next;
  }
  for (std::string_view n : {"sh", "uv", "zsh", "bun", "tsx", "node", "bash", "pwsh", "ruby", "perl", "python"})
    if (program == n) return std::string(n);
  if (program == "nodejs") return "node";
  if (program == "python3" || python3_minor(program)) return "python";
  return std::nullopt;
}

std::expected<Launch, Failure> launch(std::string_view platform, std::string_view script, std::string_view head,
                                      const std::map<std::string, std::string>& declared, const Available& available,
                                      const std::vector<std::string>& args) {
  if (!is_script(script)) return std::unexpected(Failure{"not_a_script", {}});
  const std::string ext = extension(script);
  std::vector<std::string> names;
  std::string how;
  // A declared interpreter wins over the table, and the table over the "#!" line, so head matters
  // only when the extension is in neither.
  if (auto d = declared.find(ext); d != declared.end()) {
    names = {d->second};
    how = "declared";
  } else if (auto e = std::ranges::find(extensions(), std::string_view(ext), &Ext::ext); e != extensions().end()) {
    names.assign(e->names.begin(), e->names.end());
    how = "extension";
  } else if (auto s = shebang(head)) {
    names = {*s};
    how = "shebang";
  } else {
    return std::unexpected(Failure{"no_interpreter", {}});
  }
  std::vector<Prefix> prefixes;
  for (const auto& n : names)
    for (auto& p : candidates(platform, n)) prefixes.push_back(std::move(p));
  if (prefixes.empty()) return std::unexpected(Failure{"windows_only", {}});
  // cmd gives these characters a meaning of its own on a command line (chaining, redirection,
  // variables), so such arguments are refused before availability is asked.
  if (std::ranges::find(names, "cmd") != names.end())
    for (const auto& a : args)
      if (a.find_first_of("\n\r!\"%&<>^|") != std::string::npos) return std::unexpected(Failure{"unsafe_argument", {}});
  for (const auto& p : prefixes)
    if (available(p.front())) {
      // With bash missing and sh present, scripts/build.sh with the argument -v yields {"sh",
      // "<script>", "-v"}: argv carries the SCRIPT marker, not the path.
      Launch l{how, p};
      l.argv.emplace_back(SCRIPT);
      l.argv.insert(l.argv.end(), args.begin(), args.end());
      return l;
    }
  Failure missing{"interpreter_missing", {}};
  for (const auto& p : prefixes) missing.programs.push_back(p.front());
  return std::unexpected(std::move(missing));
}

LookedUp look_up(const std::vector<std::string>& names, const Shell& shell, unsigned limit_s) {
  std::string joined;
  // The names go unquoted into a shell line, hence the filter. If none passes, no shell runs and
  // the result counts as finished.
  for (const auto& n : names)
    if (plain_word(n)) joined += (joined.empty() ? "" : " ") + n;
  if (joined.empty()) return {};
  platform::runtime::may_block("probing for interpreters");
  auto command = shell(fmt::format("for n in {}; do command -v \"$n\" >/dev/null 2>&1 && echo \"$n\"; done", joined));
  auto ran = commands::stream(command, limit_s, nullptr, commands::WHOLE_BYTES);
  if (!ran) return {};
  if (ran->timed_out) return {{}, false};
  LookedUp out;
  const std::string text = platform::text::lossy(ran->stdout_text);
  for (auto line : platform::text::split(text, '\n')) {
    auto word = platform::text::trim(line);
    if (!word.empty()) out.found.emplace_back(word);
  }
  return out;
}

bool Found::available(const std::string& name) {
  std::lock_guard held(m_);  // one probe at a time; later callers read its answer
  if (auto f = found_.find(name); f != found_.end()) return f->second;
  const auto programs = program_names(PLATFORM);
  auto all = look_up(programs, shell_, limit_s_);
  // Nothing is stored after a timeout, so the next caller probes again instead of inheriting a
  // false absence.
  if (!all.finished) return false;
  for (const auto& p : programs) found_[p] = std::ranges::find(all.found, p) != all.found.end();
  // A name outside the table gets a probe of its own, and its answer is stored too, so a repeat is
  // answered from the map.
  if (std::ranges::find(programs, name) == programs.end()) {
    auto one = look_up({name}, shell_, limit_s_);
    if (!one.finished) return false;
    found_[name] = !one.found.empty();
  }
  return found_[name];
}

bool available(const std::string& name) {
  static Found found(commands::free_shell, PROBE_LIMIT_S);
  return found.available(name);
}

}  // namespace skill_launch
