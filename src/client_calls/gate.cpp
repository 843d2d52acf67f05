/*
 * Decides whether a call may run and turns the decision into a run, a refusal or a card for the
 * user. `pass` goes through `allowed` and `decide` to `decide_with`; an Allowed it hands back is
 * meant for `run_allowed`, and `ran` then finishes the result. Cards and answers meet through
 * state kept under the call's ask key: asking records the card, and a later call with a consent is
 * honoured only if that record is found. A run that turns out to need secret files feeds the same
 * state, so its result becomes a new card.
 */
#include "client_calls/gate.hpp"


#include <fmt/format.h>

#include <algorithm>

#include "client_calls/run_in.hpp"
#include "gate/decision.hpp"
#include "gate/rules.hpp"
#include "gate/secret_access.hpp"
#include "local_config/folder_settings.hpp"
#include "local_config/workspaces.hpp"
#include "platform/text.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;
using commands::Launcher;

namespace gate {

namespace {

constexpr std::string_view WAITING = ": waiting for the user's yes";

// `approval` says what let the call through ("policy", "rule", "user" or the decision's own word);
// `ran` writes it into the result.
Gate run(Launcher launcher, std::string approval, std::optional<std::string> note = std::nullopt) {
  return Gate{Allowed{std::move(note), std::move(launcher), std::move(approval)}};
}
Gate refuse(std::string message) { return Gate{Refused{std::move(message)}}; }
Gate ask(Ask::Command card) { return Gate{Ask{std::move(card)}}; }
Gate ask(Ask::Secrets card) { return Gate{Ask{std::move(card)}}; }

// The folder's launcher for a run: the free shell, or the folder's own with
// the secret files its `secrets` rules open; `approved` marks the user's yes
// on a sandboxed one.
Launcher run_launcher(const Folder& folder, const std::vector<std::string>& open, bool free, bool approved) {
  if (free) return Launcher{Launcher::Free{}};
  Launcher l = Launcher::opening(folder.launcher, open);
  // The mark exists only on the sandboxed form; a launcher of another form is returned without it.
  if (auto* box = std::get_if<Launcher::Sandboxed>(&l.form); box && approved) box->approved = true;
  return l;
}

bool secret_path_kind(std::string_view kind) { return kind == "cmd.run" || kind == "cmd.start" || kind == "cmd.check"; }

std::vector<std::string> string_elements(const platform::Value& v) {
  std::vector<std::string> out;
  for (const auto& e : v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace

platform::Value Ask::to_json() const {
  platform::Value error = platform::Value::object();
  if (auto* c = std::get_if<Command>(&card)) {
    // With kind "cmd.run" and subject "ls" the message reads "cmd.run ls: waiting for the user's
    // yes"; an empty subject leaves the kind alone.
    std::string head = c->subject.empty() ? c->kind : fmt::format("{} {}", c->kind, c->subject);
    error["kind"] = "ask";
    error["message"] = head + std::string(WAITING);
    error["rule"] = c->rule;
    error["sandboxed"] = c->sandboxed;
    error["subject"] = c->subject;
  } else {
    const auto& s = std::get<Secrets>(card);
    std::string names;
    // The names are joined by spaces because `decide_with` splits a secrets rule's pattern at
    // white space: two files ".env" and "key.pem" give "secrets: .env key.pem".
    for (const auto& f : s.files) names += (names.empty() ? "" : " ") + f;
    error["declined"] = secret_access::declined(s.subject, s.files, s.failed);
    error["failed"] = s.failed;
    error["kind"] = "ask";
    error["message"] = fmt::format("{} needs to read {}", s.subject, secret_access::listed(s.files)) + std::string(WAITING);
    error["reason"] = "secrets";
    error["rule"] = fmt::format("secrets: {}", names);
    // This card is built only for sandboxed commands: `decide_with` checks for that, and `ran`
    // builds it from a run that reported files it still needs.
    error["sandboxed"] = true;
    error["secrets"] = s.files;
    error["subject"] = s.subject;
  }
  platform::Value out = platform::Value::object();
  out["error"] = std::move(error);
  out["ok"] = false;
  return out;
}

platform::Value Ask::json_with(const platform::Value& extra) const {
  platform::Value out = to_json();
  if (!extra.is_object()) return out;
  // Members of `extra` replace the card's own of the same name, and the detour through Sorted puts
  // new ones in key order.
  platform::Sorted error = out["error"];
  for (const auto& [k, v] : extra.items()) error[k] = v;
  out["error"] = platform::sorted(error);
  return out;
}

namespace {

// The order of the steps matters: a check without a plan runs at once, missing secret files are
// settled next, even for a command the rules already allow, and only then does the plain decision
// or the command card apply.
Gate decide_with(const Call& call, const Folder& folder, const SaveRule& save, const std::optional<std::string>& planned) {
  const auto mode = permissions::mode_of(folder.mode, permissions::is_free(call.session_id));
  const bool free = mode == permissions::Mode::free;
  const auto rules = permissions::rules_of(folder.rules);
  const auto open = secret_access::open(rules);
  if (call.kind == "cmd.check" && !planned) return run(run_launcher(folder, open, free, false), "policy");

  const std::string subject = permissions::subject(call.kind, call.args, planned.value_or(""));
  const auto decision =
      permissions::decide(mode, rules, call.kind, subject, folder.launcher.sandboxed());
  // The consent is not part of the key's input, so the call that brings the answer can find the
  // card recorded for the first one.
  const auto key = permissions::ask_key(call.workspace_id, call.session_id, call.kind, call.args);
  std::optional<std::string> consent;
  if (call.consent) consent = std::string(platform::text::trim(*call.consent));

  // A sandboxed command that needs secret files: the secrets card.
  if (decision.sandboxed && (decision.allowed || !decision.suggestion.empty()) && secret_path_kind(call.kind)) {
    std::vector<std::string> files;
    bool failed = false;
    // Files remembered from a run that lacked them come first; the guess from the command's text
    // is made only when there are none. `failed` tells the two cases apart in the card and the
    // note.
    if (auto recalled = secret_access::recall(key, consent.has_value())) {
      files = std::move(*recalled);
      failed = true;
    } else if (secret_access::upfront(subject)) {
      if (auto root = client_calls::root_of(folder.root)) files = secret_access::closed(*root, open);
    }
    if (!files.empty()) {
      std::string note = secret_access::opened(files, failed);
      if (!consent) {
        permissions::asked(key);
        // The answering call starts from `recall` again, so the files have to be remembered along
        // with the card.
        if (failed) secret_access::remember(key, files);
        return ask(Ask::Secrets{subject, files, failed});
      }
      // Checked before the consent is read, so even "once" needs a card that was shown for this
      // call.
      if (!permissions::answered(key)) return refuse(std::string(NO_CARD));
      if (*consent == "once") return run(run_launcher(folder, open, false, true), "user", note);
      auto rule = permissions::Rule::parse(*consent);
      if (!rule) return refuse(rule.error());
      // The rule must open each file on the card, or nothing is saved: with ".env" and "key.pem"
      // asked for, a rule that covers only ".env" is refused.
      for (const auto& f : files)
        if (!rule->allows("secrets", f))
          return refuse(fmt::format("the rule `{}` doesn't open {}", rule->text(), secret_access::listed(files)));
      auto saved = save(*consent);
      if (!saved) return refuse(saved.error());
      // Nothing was saved, so the yes holds for this run only, just like "once".
      if (*saved == Saved::no) return run(run_launcher(folder, open, false, true), "user", note);
      // `open` was read from the rules before the save, so the new rule's files are added by hand;
      // otherwise this run would still find them closed.
      auto opened = open;
      for (auto w : platform::text::split_white(rule->pattern)) opened.emplace_back(w);
      // The approval is "rule" only if the command was allowed before the card; otherwise the
      // user's answer also let the command itself through.
      return run(Launcher::opening(folder.launcher, std::move(opened)), decision.allowed ? "rule" : "user", note);
    }
  }

  if (decision.allowed)
    return run(run_launcher(folder, open, decision.why == "free" && !decision.sandboxed, false), decision.why);

  if (!consent) {
    permissions::asked(key);
    return ask(Ask::Command{call.kind, subject, decision.suggestion, decision.sandboxed});
  }
  if (!permissions::answered(key)) return refuse(std::string(NO_CARD));
  if (*consent == "once") return run(run_launcher(folder, open, false, true), "user");
  // Without a suggestion the card offered no rule to keep, so any answer but "once" ends here.
  if (decision.suggestion.empty()) return refuse(std::string(EACH_TIME));
  auto rule = permissions::Rule::parse(*consent);
  if (!rule) return refuse(rule.error());
  // Tested before the save, so a rule that doesn't cover this very call never reaches the folder's
  // settings.
  if (!rule->allows(call.kind, subject))
    return refuse(fmt::format("the rule `{}` doesn't allow this call", rule->text()));
  auto saved = save(*consent);
  if (!saved) return refuse(saved.error());
  // A saved rule now allows the command by itself, so the launcher isn't marked approved; an
  // unsaved one counts as a yes for this run and is marked.
  if (*saved == Saved::yes) return run(run_launcher(folder, open, false, false), "rule");
  return run(run_launcher(folder, open, false, true), "user");
}

}  // namespace

Gate decide(const Call& call, const Folder& folder, const SaveRule& save) {
  std::optional<check::Plan> plan;
  if (call.kind == "cmd.check") {
    auto root = client_calls::root_of(folder.root);
    // A folder that can't be opened is the check's finished answer, handed back as JSON, not a
    // refusal.
    if (!root) return Gate{root.error().to_json()};
    // The rules judge the command the checks would run; without one there is
    // nothing to judge, and the check answers that nothing ran.
    if (auto p = check::plan(*root, call.args, folder.check); std::holds_alternative<check::Plan>(p))
      plan = std::get<check::Plan>(std::move(p));
  }
  Gate gate = decide_with(call, folder, save, plan ? std::optional(plan->command) : std::nullopt);
  // The run runs the script that was judged, even when files change meanwhile.
  if (auto* a = std::get_if<Allowed>(&gate.answer); a && plan) a->plan = std::move(plan);
  return gate;
}

// Replaces an `approval` that is already there and never adds one; a result of another shape
// passes unchanged.
platform::Value approved_as(platform::Value result, std::string_view word) {
  auto value = result.find("value");
  if (result.is_object() && value != result.end() && value->is_object() && value->contains("approval"))
    (*value)["approval"] = word;
  return result;
}

platform::Value ran(const Call& call, platform::Value result, const Allowed& run) {
  // The command shown on a card is the one the result reports, else the one in the arguments, else
  // the kind.
  std::string command = call.args.is_object() && call.args.contains("command") && call.args["command"].is_string()
                            ? call.args["command"].get<std::string>()
                            : call.kind;
  const platform::Value* value = nullptr;
  if (result.is_object())
    if (auto it = result.find("value"); it != result.end() && it->is_object()) value = &*it;
  if (value) {
    if (auto c = value->find("command"); c != value->end() && c->is_string()) command = c->get<std::string>();
    if (auto needed = value->find("secrets_needed"); needed != value->end() && needed->is_array()) {
      auto files = string_elements(*needed);
      if (!files.empty()) {
        // The key is built as in `decide_with`, so the repeated call finds both the card and the
        // files remembered here. The run's own result is dropped in favour of the card.
        auto key = permissions::ask_key(call.workspace_id, call.session_id, call.kind, call.args);
        permissions::asked(key);
        secret_access::remember(key, files);
        return Ask{Ask::Secrets{std::string(platform::text::trim(command)), std::move(files), true}}.to_json();
      }
    }
    if (run.note) {
      result["value"]["secrets_opened"] = *run.note;
      result["value"] = platform::sorted(result["value"]);  // the new member in its key's place
    }
  }
  return approved_as(std::move(result), run.approval);
}

std::expected<Permissions, std::string> folder_permissions(const std::string& workspace_id) {
  auto config = local_config::folder_config(workspace_id);
  if (!config) return std::unexpected(config.error());
  // Without a folder there are no rules to read: the mode is "ask" and checks are on.
  if (!config->folder) return Permissions{"ask", {}, true};
  return Permissions{config->settings.mode, config->settings.allow, config->settings.check};
}

Gate allowed(const fs::path& root, const Call& call, const Permissions& perms, bool checks) {
  Folder folder{perms.mode, perms.rules, Launcher::platform(), root, checks};
  SaveRule save = [&](const std::string& rule) -> std::expected<Saved, std::string> {
    auto path = workspace_path(call.workspace_id);
    if (!path) return std::unexpected(path.error());
    // A workspace without a path has no folder settings to change; `Saved::no` makes the caller
    // treat the yes as good for one run.
    if (!*path) return Saved::no;
    auto done = local_config::change_folder(call.workspace_id, local_files::LocalChange::allow(rule));
    if (!done) return std::unexpected(done.error());
    return Saved::yes;
  };
  return decide(call, folder, save);
}

Passage pass(const fs::path& root, const Call& call, const Permissions& perms, bool checks, const platform::Value& card) {
  Gate decided = allowed(root, call, perms, checks);
  if (auto* no = decided.refusal()) return dispatch::fail(no->message);
  if (auto* asked = std::get_if<Ask>(&decided.answer)) return dispatch::Result(asked->json_with(card));
  if (auto* ready = std::get_if<platform::Value>(&decided.answer)) return dispatch::Result(std::move(*ready));
  // The three tests above have taken the other answers, so only Allowed is left and the get can't
  // throw.
  return std::move(std::get<Allowed>(decided.answer));
}

commands::Sink output_sink(const dispatch::ChannelPtr& output) {
  // The channel is captured by value, so the sink may outlive the caller's reference; with a null
  // channel the output is dropped.
  return [output](std::string_view stream, std::string_view text) {
    if (!output) return;
    platform::Value message = platform::Value::object();
    message["stream"] = stream;
    message["text"] = text;
    try {
      output->send(message);
    } catch (...) {
      // A channel the page has dropped: the run goes on without it.
    }
  };
}

platform::Value run_allowed(const fs::path& root, std::string_view kind, const platform::Value& args,
                            const Allowed& run, const std::string& session_id, changes::Journal* journal, bool check,
                            const dispatch::ChannelPtr& output) {
  commands::Sink sink = output_sink(output);
  client_calls::Context context{run.launcher, std::move(sink), session_id, journal, check};
  // The context only points at the plan inside `run`, so `run` has to stay alive and unmoved until
  // `run_in` returns.
  if (run.plan) context.plan = &*run.plan;
  return client_calls::run_in(root, kind, args, context).to_json();
}

}  // namespace gate
