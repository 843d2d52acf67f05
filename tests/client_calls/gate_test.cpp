// The gate's decisions, cards and after-run step, with a folder given directly
// and a save-rule action the test controls.
#include "client_calls/gate.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "gate/decision.hpp"
#include "support/support.hpp"

using namespace gate;
using commands::Launcher;
using testing_support::TempDir;
using testing_support::write_file;
using V = platform::Value;

namespace {

// Cards and free mode are remembered by session id beyond a single call, so a reused id could let
// one case answer another's card. The counter makes ids unique within the process.
std::string fresh_session() {
  static std::atomic<int> n{0};
  return "gate-test-" + std::to_string(n++);
}

Launcher boxed() { return Launcher{Launcher::Sandboxed{"bwrap", {}, false}}; }

struct Saver {
  std::vector<std::string> saved;
  std::optional<std::string> error;
  bool somewhere = true;
  // The action captures `this`, so the Saver must live as long as the action is used.
  // `Saver{}.action()` inside a call is fine, because the temporary lasts until the full
  // expression ends. A set `error` wins over `somewhere`.
  SaveRule action() {
    return [this](const std::string& rule) -> std::expected<Saved, std::string> {
      if (error) return std::unexpected(*error);
      if (!somewhere) return Saved::no;
      saved.push_back(rule);
      return Saved::yes;
    };
  }
};

// Turns the answer into one word for the tables, with the approval or the refusal's message after
// the colon. `done` is left for an answer that is a result but not a refusal.
std::string word(const Gate& g) {
  if (auto* a = std::get_if<Allowed>(&g.answer)) return "run:" + a->approval;
  if (std::holds_alternative<Ask>(g.answer)) return "ask";
  if (auto* r = g.refusal()) return "refused:" + r->message;
  return "done";
}

}  // namespace

TEST(Gate, ConsentAnswersInAskMode) {
  TempDir t;
  struct Case {
    std::string name, command, consent;
    // When false, the saver reports that there was no place to keep the rule. The call then runs
    // as approved by the user this once, not by a rule.
    bool saved_somewhere;
    std::string want;
    std::vector<std::string> saved;
  } cases[] = {
      {"once", "npm test", "once", true, "run:user", {}},
      {"a matching rule is saved", "npm test", "cmd.run: npm *", true, "run:rule", {"cmd.run: npm *"}},
      {"no folder path: runs once", "npm test", "cmd.run: npm *", false, "run:user", {}},
      {"another kind", "npm test", "fs.write: *", true, "refused:the rule `fs.write: *` doesn't allow this call", {}},
      {"normalised in the message", "npm test", "cmd.run :  cargo *", true,
       "refused:the rule `cmd.run: cargo *` doesn't allow this call", {}},
      {"no colon", "npm test", "always", true, "refused:a rule is `kind: pattern`, like `cmd.run: pnpm test*`", {}},
      {"once with spaces", "npm test", "  once\n", true, "run:user", {}},
      {"Once is not once", "npm test", "Once", true, "refused:a rule is `kind: pattern`, like `cmd.run: pnpm test*`", {}},
      {"no suggestion for a secret", "cat .env", "cmd.run: cat *", true,
       "refused:this call is asked about each time: it can't be allowed for good", {}},
      {"no suggestion for a blank command", " \t", "cmd.run: *", true,
       "refused:this call is asked about each time: it can't be allowed for good", {}},
  };
  for (const auto& c : cases) {
    Folder folder{"ask", {}, boxed(), t.path(), true};
    Call call{"ws-1", fresh_session(), "cmd.run", {{"command", c.command}}, std::nullopt};
    Saver saver;
    saver.somewhere = c.saved_somewhere;
    // The first decision has no consent and puts up the card. The second one, with the consent,
    // answers that card.
    EXPECT_EQ(word(decide(call, folder, saver.action())), "ask") << c.name;
    call.consent = c.consent;
    // A rule is normalised before it is judged: `cmd.run :  cargo *` becomes `cmd.run: cargo *`,
    // which doesn't match `npm test`, and the message shows the tidy form. Spaces and a newline
    // around `once` are dropped, but its case counts.
    EXPECT_EQ(word(decide(call, folder, saver.action())), c.want) << c.name;
    // A refused rule must not have reached the saver, so the refused cases expect an empty list.
    EXPECT_EQ(saver.saved, c.saved) << c.name;
    // The card was used up (or the answer refused after taking it).
    EXPECT_EQ(word(decide(call, folder, saver.action())),
              "refused:no card asked about this call: a consent answers the card the app showed for it")
        << c.name;
  }
}

TEST(Gate, AllowedCallsIgnoreTheConsent) {
  TempDir t;
  Folder folder{"ask", {"cmd.run: npm *"}, boxed(), t.path(), true};
  // The consent is there from the start with no card to answer. That would be refused if it were
  // looked at, but the folder's rule already allows the call.
  Call call{"ws-1", fresh_session(), "cmd.run", {{"command", "npm test"}}, "once"};
  Saver saver;
  auto g = decide(call, folder, saver.action());
  EXPECT_EQ(word(g), "run:rule");
  // A rule approves the call but doesn't lift the sandbox. Free mode below does both.
  EXPECT_FALSE(std::get<Allowed>(g.answer).launcher == Launcher{Launcher::Free{}});
  EXPECT_TRUE(saver.saved.empty());

  // A new session, so that free mode is the only thing that differs from the call above. The
  // folder's rule still matches, yet the approval reads `free`.
  call.session_id = fresh_session();
  permissions::set_free(call.session_id, true);
  g = decide(call, folder, saver.action());
  EXPECT_EQ(word(g), "run:free");
  EXPECT_EQ(std::get<Allowed>(g.answer).launcher, Launcher{Launcher::Free{}});
  // Free mode is held outside this test's objects, so it is switched off again.
  permissions::set_free(call.session_id, false);
}

TEST(Gate, SaveErrorsAreRefusals) {
  TempDir t;
  Folder folder{"ask", {}, boxed(), t.path(), true};
  Call call{"ws-1", fresh_session(), "cmd.run", {{"command", "make"}}, std::nullopt};
  Saver saver;
  saver.error = "that folder is no longer open in Pellora";
  // Only puts up the card; without it the consent below would be refused for having nothing to
  // answer, and the saver would never be reached.
  decide(call, folder, saver.action());
  call.consent = "cmd.run: make*";
  EXPECT_EQ(word(decide(call, folder, saver.action())), "refused:that folder is no longer open in Pellora");
}

TEST(Gate, DevServerSecretsCardAndItsRule) {
  TempDir t;
  // The file must exist before the decision, since the card names the secrets found in the folder.
  write_file(t / ".env", "A=1\n");
  Folder folder{"workspace", {}, boxed(), t.path(), true};
  Call call{"ws-1", fresh_session(), "cmd.run", {{"command", "npm run dev"}}, std::nullopt};
  Saver saver;
  auto g = decide(call, folder, saver.action());
  ASSERT_TRUE(std::holds_alternative<Ask>(g.answer));
  V card = std::get<Ask>(g.answer).to_json();
  // The card comes before any run. After a run that lacked a secret the same member is true, as in
  // `AfterTheRun`.
  EXPECT_EQ(card["error"]["failed"], false);
  EXPECT_EQ(card["error"]["secrets"].dump(), R"([".env"])");
  EXPECT_EQ(card["error"]["rule"], "secrets: .env");

  call.consent = "secrets: *.key";
  // The pattern has to cover the file the card is about, and `*.key` doesn't match `.env`. The
  // refusal also uses up the card, so the call is asked about again before the next consent.
  EXPECT_EQ(word(decide(call, folder, saver.action())), "refused:the rule `secrets: *.key` doesn't open .env");

  call.consent = std::nullopt;
  decide(call, folder, saver.action());
  call.consent = "secrets: .env";
  g = decide(call, folder, saver.action());
  ASSERT_EQ(word(g), "run:rule");
  const auto& run = std::get<Allowed>(g.answer);
  // The saved rule opens exactly the named file inside the sandbox, which otherwise stays in
  // place.
  EXPECT_EQ(std::get<Launcher::Sandboxed>(run.launcher.form).open, std::vector<std::string>{".env"});
  EXPECT_TRUE(run.note.has_value());
  EXPECT_EQ(saver.saved, std::vector<std::string>{"secrets: .env"});
}

TEST(Gate, CardJson) {
  // With an empty subject the message begins with the kind, `git.commit`, instead.
  Ask command{Ask::Command{"git.commit", "", "git.commit: *", false}};
  EXPECT_EQ(command.to_json().dump(),
            R"({"error":{"kind":"ask","message":"git.commit: waiting for the user's yes","rule":"git.commit: *",)"
            R"("sandboxed":false,"subject":""},"ok":false})");
  Ask secrets{Ask::Secrets{"npm run dev", {".env", ".env.local"}, false}};
  V j = secrets.to_json();
  std::vector<std::string> keys;
  for (auto& [k, v] : j["error"].items()) keys.push_back(k);
  // Keys come out sorted. A card about secrets carries `declined`, `failed`, `reason` and
  // `secrets` on top of what a command's card has.
  EXPECT_EQ(keys, (std::vector<std::string>{"declined", "failed", "kind", "message", "reason", "rule", "sandboxed",
                                            "secrets", "subject"}));
  // Several files go into one rule, separated by spaces.
  EXPECT_EQ(j["error"]["rule"], "secrets: .env .env.local");
  EXPECT_EQ(j["error"]["sandboxed"], true);

  // The given members are merged into `error`: `for` is added, `message` is replaced and the rest
  // stays. Anything but an object changes nothing.
  V with = command.json_with({{"for", "browser.install"}, {"message", "install: waiting for the user's yes"}});
  EXPECT_EQ(with.dump(),
            R"({"error":{"for":"browser.install","kind":"ask","message":"install: waiting for the user's yes",)"
            R"("rule":"git.commit: *","sandboxed":false,"subject":""},"ok":false})");
  EXPECT_EQ(command.json_with(V("not an object")), command.to_json());
}

TEST(Gate, AfterTheRun) {
  // What the gate decided earlier. Its approval, `rule`, should replace the `policy` that the
  // results below carry.
  Allowed run{std::nullopt, boxed(), "rule"};
  Call call{"ws-1", fresh_session(), "cmd.run", {{"command", " cat x "}}, std::nullopt};
  struct Case {
    std::string name, result, want;
  } cases[] = {
      {"approval stamped", R"({"ok":true,"value":{"approval":"policy","exit_code":0}})",
       R"({"ok":true,"value":{"approval":"rule","exit_code":0}})"},
      {"no approval member", R"({"ok":true,"value":{"content":"x"}})", R"({"ok":true,"value":{"content":"x"}})"},
      {"value not an object", R"({"ok":true,"value":[1]})", R"({"ok":true,"value":[1]})"},
      {"a failure", R"({"error":{"kind":"failed","message":"m"},"ok":false})",
       R"({"error":{"kind":"failed","message":"m"},"ok":false})"},
      {"empty secrets_needed", R"({"ok":true,"value":{"approval":"policy","secrets_needed":[]}})",
       R"({"ok":true,"value":{"approval":"rule","secrets_needed":[]}})"},
  };
  // The approval is stamped only where the result already has that member, and failures pass
  // through unchanged. An empty `secrets_needed` asks for nothing, so the result stands.
  for (const auto& c : cases) EXPECT_EQ(ran(call, V::parse(c.result), run).dump(), c.want) << c.name;

  // The list mixes a number with a name, and only the string reaches the card. The subject is
  // taken from the result's `cat y`, not from the call's ` cat x `.
  V needed = V::parse(R"({"ok":true,"value":{"approval":"policy","command":"cat y","secrets_needed":[1,".env"]}})");
  V card = ran(call, needed, run);
  EXPECT_EQ(card["error"]["subject"], "cat y");
  EXPECT_EQ(card["error"]["secrets"].dump(), R"([".env"])");
  EXPECT_EQ(card["error"]["failed"], true);
  // The retry with "once" runs user-approved and carries the failed-run note.
  TempDir t;
  Folder folder{"workspace", {}, boxed(), t.path(), true};
  // `ran` left a card for this same call and session, so the consent has one to answer without a
  // new question.
  call.consent = "once";
  auto g = decide(call, folder, Saver{}.action());
  ASSERT_EQ(word(g), "run:user");
  const auto& retry = std::get<Allowed>(g.answer);
  EXPECT_TRUE(std::get<Launcher::Sandboxed>(retry.launcher.form).approved);
  V out = ran(call, V::parse(R"({"ok":true,"value":{"approval":"policy","stdout":""}})"), retry);
  EXPECT_EQ(out["value"]["approval"], "user");
  // The note travels from the decision to the result: `decide` puts it on the approval, and `ran`
  // writes it out as `secrets_opened`.
  EXPECT_EQ(out["value"]["secrets_opened"], *retry.note);
  std::vector<std::string> keys;
  for (auto& [k, v] : out["value"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"approval", "secrets_opened", "stdout"}));
}

TEST(Gate, CheckWithNothingPlannedRunsByPolicy) {
  TempDir t;
  Folder folder{"ask", {}, boxed(), t.path(), false};
  Call call{"ws-1", fresh_session(), "cmd.check", V::object(), std::nullopt};
  // The folder is empty, so there is no check command to ask about, and the call goes through even
  // in `ask` mode.
  EXPECT_EQ(word(decide(call, folder, Saver{}.action())), "run:policy");
  Folder gone{"ask", {}, boxed(), t / "missing", true};
  auto g = decide(call, gone, Saver{}.action());
  // A folder that doesn't exist gives a finished failure as the answer: no card, and nothing to
  // run.
  ASSERT_TRUE(std::holds_alternative<V>(g.answer));
  EXPECT_EQ(std::get<V>(g.answer)["ok"], false);
}

// The rules judge the planned check command, and the run carries that plan.
TEST(Gate, CheckRulesJudgeThePlanThatRuns) {
  TempDir t;
  // An empty file is enough, because the plan is detected from its name.
  write_file(t / "Cargo.toml", "");
  Call call{"ws-1", fresh_session(), "cmd.check", {{"paths", {"src/x.rs"}}}, std::nullopt};
  Folder ask{"ask", {}, boxed(), t.path(), true};
  auto card = decide(call, ask, Saver{}.action());
  ASSERT_TRUE(std::holds_alternative<Ask>(card.answer));
  // The call names only paths, so the card has to show the command worked out from the folder.
  EXPECT_EQ(std::get<Ask>(card.answer).to_json()["error"]["subject"], "cargo check --quiet --all-targets");
  // This pattern can match only the planned command, as the text `cargo check` appears nowhere in
  // the call's own arguments.
  Folder ruled{"ask", {"cmd.check: cargo check*"}, boxed(), t.path(), true};
  auto g = decide(call, ruled, Saver{}.action());
  ASSERT_EQ(word(g), "run:rule");
  // The plan comes along with the approval, so the caller can run the very script that the rule
  // was matched against without detecting it again.
  const auto& plan = std::get<Allowed>(g.answer).plan;
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->script, check::script({"cargo check --quiet --all-targets"}));
  EXPECT_EQ(plan->source, "detected");
}
