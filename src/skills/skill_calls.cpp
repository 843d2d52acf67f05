/*
 * Carries a script run from raw JSON to a shaped answer: run_args checks the arguments, line
 * builds the command for this platform, and run_result reworks what the run gave back. Reading a
 * skill's text goes through the same path check as running its scripts, so both see only regular
 * files inside the skill's folder. Nothing is kept here between calls; a function works from the
 * Skill it is given or has the skills resolved anew. Problems come back as refused or failed
 * outcomes, or as plain error text.
 */
#include "skills/skill_calls.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "gate/rules.hpp"
#include "local_config/folder_settings.hpp"
#include "local_config/policy.hpp"
#include "local_config/settings.hpp"
#include "local_config/skill_md.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/try.hpp"

namespace fs = std::filesystem;
using client_calls::failed;
using client_calls::Outcome;
using client_calls::refused;
using platform::Value;

namespace skill_calls {

namespace {

// Absent, non-string and blank values all give empty text, so callers have one case to test.
std::string trimmed_text(const Value& args, std::string_view key) {
  if (!args.is_object()) return "";
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return "";
  return std::string(platform::text::trim(it->get_ref<const std::string&>()));
}

// "pdf-2" passes; "2pdf", "pdf-" and "pdf--x" don't. Slashes and dots are kept out as well, so a
// handle can't act as a path.
bool skill_name(std::string_view h) {
  if (h.empty() || h.front() < 'a' || h.front() > 'z' || h.back() == '-' || h.find("--") != std::string_view::npos)
    return false;
  return std::ranges::all_of(h, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// `real` has its links resolved and `folder` is taken as given, so `folder` must already be a real
// path without a trailing slash, or files that belong to it will not match.
bool inside(const fs::path& real, const fs::path& folder) {
  auto [f, r] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
  return f == folder.end();
}

// The real path of a file of the skill, when it is a regular file inside it.
std::optional<fs::path> file_inside(const fs::path& folder, std::string_view rel) {
  // Resolving comes before the comparison, so ".." and links are judged by where they end up, not
  // by how they are written.
  auto real = platform::files::real_path(folder / std::string(rel));
  if (!real || !inside(*real, folder)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*real, ec)) return std::nullopt;
  return real;
}

// The script's first line, from at most its first 512 bytes, which launch uses to choose how to
// run it. "#!/bin/sh" followed by CR LF gives "#!/bin/sh". An unreadable file gives empty text,
// not an error.
std::string head_of(const fs::path& real) {
  auto bytes = platform::files::read_up_to(real, HEAD_BYTES, true);
  if (!bytes) return "";
  std::string text = platform::text::lossy(*bytes);
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

std::string trim_end_lf(std::string s) {
  while (s.ends_with('\n')) s.pop_back();
  return s;
}

}  // namespace

// " //Deploy " becomes "deploy". Lookups compare this form, so a handle from outside must pass
// through here first.
std::string handle_key(std::string_view handle) {
  auto h = platform::text::trim(handle);
  while (h.starts_with('/')) h.remove_prefix(1);
  return platform::text::ascii_lower(h);
}

// Checks run in the order source, handle, script, args, version, and the first one that fails is
// the answer. Nothing on disk is looked at yet: the script need only have an acceptable name.
std::expected<RunArgs, Outcome> run_args(const Value& args) {
  RunArgs r;
  r.source = trimmed_text(args, "source");
  if (r.source != "project" && r.source != "user" && r.source != "org")
    return std::unexpected(refused("a skill's source is project, user or org"));
  // The contains test must come first, because operator[] on a const JSON object is undefined for
  // a missing key.
  r.handle = handle_key(args.is_object() && args.contains("handle") && args["handle"].is_string()
                            ? args["handle"].get_ref<const std::string&>()
                            : std::string());
  if (!skill_name(r.handle)) return std::unexpected(refused(fmt::format("{}: not a skill's name", r.handle)));
  r.script = trimmed_text(args, "script");
  if (!skill_launch::is_script(r.script))
    return std::unexpected(failed(fmt::format("not_a_script: {}: only files under scripts/ run", r.script)));
  const Value* list = args.is_object() && args.contains("args") ? &args["args"] : nullptr;
  // A null `args` means the same as none.
  if (list && !list->is_null()) {
    if (!list->is_array()) return std::unexpected(refused("args is a list of strings"));
    if (list->size() > MAX_ARGS) return std::unexpected(refused(fmt::format("at most {} arguments", MAX_ARGS)));
    std::size_t total = 0;
    for (const auto& v : *list) {
      if (!v.is_string()) return std::unexpected(refused("args is a list of strings"));
      const auto& s = v.get_ref<const std::string&>();
      // Program arguments are C strings, so a NUL would silently cut the argument short.
      if (s.find('\0') != std::string::npos) return std::unexpected(refused("an argument has a NUL character"));
      // The extra one stands for the gap between arguments and makes empty ones count too. Two
      // arguments of 3999 characters come to 8000 and pass; one character more is refused.
      total += platform::text::chars(s) + 1;
      r.args.push_back(s);
    }
    if (total > MAX_ARG_CHARS)
      return std::unexpected(refused(fmt::format("the arguments are over {} characters", MAX_ARG_CHARS)));
  }
  // A blank version stays unset, so the org check below refuses it like a missing one.
  if (auto v = trimmed_text(args, "version"); !v.empty()) r.version = std::move(v);
  if (r.source == "org" && !r.version)
    return std::unexpected(refused("an org skill's script runs at a version: `version` is missing"));
  return r;
}

std::optional<local_config::Skill> local_winner(const std::optional<fs::path>& home, const std::optional<fs::path>& root,
                                                const local_config::Policy& policy,
                                                const std::vector<std::string>& disabled,
                                                const std::vector<std::string>& commands, std::string_view handle) {
  const std::string key = handle_key(handle);
  auto found = local_config::resolve_skills(home, root, {}, policy, disabled, commands, {});
  // The first match in the resolver's order wins. An organization skill of the same handle is
  // passed over and doesn't hide the local one.
  for (auto& s : found.skills)
    if (s.handle == key && s.source != "org") return std::move(s);
  return std::nullopt;
}

std::expected<local_config::Skill, std::string> local_skill(const std::optional<std::string>& workspace_id,
                                                            std::string_view handle) {
  auto config = TRY(local_config::folder_config(workspace_id));
  // Either may stay unset, as for a chat without a folder; the resolver then gets an empty
  // optional.
  std::optional<fs::path> home, root;
  if (config.home.home) home = fs::path(*config.home.home);
  if (config.folder) root = fs::path(*config.folder);
  auto skill = local_winner(home, root, policy_now(), config.settings.disabled_skills, commands_now(), handle);
  if (!skill)
    return std::unexpected(fmt::format("/{} is not a skill of this folder or of your Pellora home", handle_key(handle)));
  return std::move(*skill);
}

// A blank or absent name means SKILL.md. The name must pass the secret check, then be in the
// skill's own list, and only then is the path resolved and read.
Outcome read(const local_config::Skill& skill, const std::optional<std::string>& file) {
  std::string name(file ? platform::text::trim(*file) : std::string_view());
  if (name.empty()) name = "SKILL.md";
  auto slash = name.rfind('/');
  // Only the last part of the path is tested: "docs/key.pem" is judged as "key.pem".
  if (client_calls::secret(slash == std::string::npos ? name : name.substr(slash + 1)))
    return refused(fmt::format("{}: a secret's file is never read", name));
  if (std::ranges::find(skill.files, name) == skill.files.end())
    return refused(fmt::format("{}: not a file of /{}", name, skill.handle));
  if (!skill.skill_dir) return refused(fmt::format("/{}: not a skill on this computer", skill.handle));
  auto real = file_inside(*skill.skill_dir, name);
  if (!real) return refused(fmt::format("{}: a link leads out of /{}", name, skill.handle));
  auto bytes = local_config::read_capped(*real);
  if (!bytes) return failed(fmt::format("{}: {}", name, bytes.error()));
  auto text = skill_md::decode(*bytes);
  if (!text) return failed(fmt::format("{}: not a text file", name));
  Value v = Value::object();
  // `cut` counts characters while `size` counts the bytes read. A text of 16001 characters is
  // marked cut and comes back with 16000.
  v["cut"] = platform::text::chars(*text) > READ_CHARS;
  v["size"] = bytes->size();
  v["text"] = std::string(platform::text::first_chars(*text, READ_CHARS));
  return Outcome::of(std::move(v));
}

std::expected<Line, Outcome> line(const local_config::Skill& skill, std::string_view script,
                                  const std::vector<std::string>& args, const skill_launch::Available& available) {
  // The script must match an entry of the skill's list exactly; the resolved path then shows that
  // it is still inside the folder.
  if (std::ranges::find(skill.scripts, script) == skill.scripts.end())
    return std::unexpected(failed(fmt::format("not_a_script: {} is not a file of /{}", script, skill.handle)));
  if (!skill.skill_dir) return std::unexpected(refused(fmt::format("/{}: not on this computer", skill.handle)));
  auto real = file_inside(*skill.skill_dir, script);
  if (!real) return std::unexpected(refused(fmt::format("{}: a link leads out of /{}", script, skill.handle)));
  auto launched =
      skill_launch::launch(skill_launch::PLATFORM, script, head_of(*real), skill.interpreters, available, args);
  if (!launched)
    return std::unexpected(failed(launch_error(launched.error().code, launched.error().programs, script)));
  Line l;
  l.how = launched->how;
  for (const auto& w : launched->argv) {
    // launch leaves a placeholder where the script belongs. It becomes the real path in the words
    // to run and the agent's own name in the words to show, so the two lists keep the same length
    // and order.
    const bool placeholder = w == skill_launch::SCRIPT;
    l.argv.push_back(placeholder ? real->string() : w);
    l.shown.push_back(placeholder ? std::string(script) : w);
  }
  // Built from argv and not from `shown`, so the quoted text names the file that really runs.
  for (const auto& w : l.argv) l.text += (l.text.empty() ? "" : " ") + permissions::posix_quote(w);
  return l;
}

// Only "interpreter_missing" uses `programs`: python3 and python are listed as "python3, python".
// An unknown code is still reported, with the script's name.
std::string launch_error(std::string_view code, const std::vector<std::string>& programs, std::string_view script) {
  if (code == "windows_only")
    return fmt::format("windows_only: {} runs only on Windows; the skill could add a .sh or .py script", script);
  if (code == "no_interpreter")
    return fmt::format("no_interpreter: {} has no interpreter; the skill must declare one (metadata.pellora-interpreters)",
                       script);
  if (code == "unsafe_argument")
    return "unsafe_argument: an argument has a character cmd.exe can't take safely; pass the value in a file";
  if (code == "interpreter_missing") {
    std::string list;
    for (const auto& p : programs) list += (list.empty() ? "" : ", ") + p;
    return fmt::format("interpreter_missing: {} needs one of {} installed on this computer", script, list);
  }
  return fmt::format("{}: {}", code, script);
}

// A run that isn't an object passes through unchanged.
Outcome run_result(const Value& run, const std::vector<std::string>& shown) {
  if (!run.is_object()) return Outcome::of(run);
  auto text = [&](const char* k) {
    auto it = run.find(k);
    return it != run.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string out = text("stdout"), err = text("stderr");
  std::string output;
  // When one stream is blank the other is taken as it is. When both have text, stdout comes first
  // with its trailing newlines reduced to one: "a\n\n" and "b\n" give "a\nb\n".
  if (platform::text::trim_end(err).empty()) output = out;
  else if (platform::text::trim_end(out).empty()) output = err;
  else output = trim_end_lf(out) + "\n" + err;
  Value v = run;
  // Works on a copy of the run. `secrets_needed` is dropped, and `argv` is overwritten with the
  // shown words, so the answer has the agent's name for the script and not its real path.
  v.erase("secrets_needed");
  v["output"] = output;
  v["argv"] = shown;
  return Outcome::of(platform::sorted(v));
}

std::expected<std::string, std::string> skill_md_text(const local_config::Skill& skill) {
  if (!skill.skill_dir) return std::unexpected(fmt::format("/{} is not a skill on this computer", skill.handle));
  // The path is resolved again because SKILL.md may have been removed or replaced by a link since
  // the skill was found.
  auto real = file_inside(*skill.skill_dir, "SKILL.md");
  if (!real) return std::unexpected(fmt::format("/{}: its SKILL.md is no longer there", skill.handle));
  auto bytes = local_config::read_capped(*real);
  if (!bytes) return std::unexpected(fmt::format("/{}: {}", skill.handle, bytes.error()));
  auto text = skill_md::decode(*bytes);
  if (!text) return std::unexpected(fmt::format("/{}: SKILL.md {}", skill.handle, text.error().code));
  return std::move(*text);
}

std::expected<Value, std::string> invoked(const local_config::Skill& skill) {
  auto text = TRY(skill_md_text(skill));
  Value v = Value::object();
  // `cut` speaks only of the text. The file list stops at 100 entries without a mark, so a skill
  // with 130 files shows its first 100.
  v["cut"] = platform::text::chars(text) > INVOKED_CHARS;
  std::vector<std::string> files(skill.files.begin(),
                                 skill.files.begin() + std::min(skill.files.size(), INVOKED_FILES));
  v["files"] = files;
  v["handle"] = skill.handle;
  v["source"] = skill.source;
  v["text"] = std::string(platform::text::first_chars(text, INVOKED_CHARS));
  return v;
}

}  // namespace skill_calls
