/*
 * Decides whether a tool call may run at once or must first be asked about. subject() takes from
 * the arguments the text that rules are matched against, decide() weighs it with the mode, the
 * rules and the sandbox, and suggest() builds the rule offered with a question. ask_key() turns a
 * call into a number under which asked_at() notes the question and answered_at() uses that note
 * up. The notes and the set of free chats live in process memory, each behind its own lock, so a
 * restart forgets both.
 */
#include "gate/decision.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "platform/lock.hpp"
#include "platform/text.hpp"
#include "gate/docker.hpp"
#include "gate/secret_files.hpp"

namespace permissions {

// The chat's own free switch wins over the folder's mode. An unknown or empty folder mode falls
// back to ask.
Mode mode_of(std::string_view folder_mode, bool chat_free) {
  if (chat_free) return Mode::free;
  if (folder_mode == "accept_edits") return Mode::accept_edits;
  if (folder_mode == "workspace") return Mode::workspace;
  return Mode::ask;
}

// A kind without a row becomes Class::other, which decide() allows in free mode only.
Class class_of(std::string_view kind) {
  const auto* row = client_calls::tool_kind(kind);
  return row ? row->gate : Class::other;
}

namespace {

// Tells whether a command's second word may join a suggested rule: "status" may, while "-la",
// "a.txt" and "src/x" may not, being a flag or holding other characters.
bool rule_word(std::string_view w) {
  if (w.empty() || w.front() == '-') return false;
  return std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '-';
  });
}

}  // namespace

// For cmd.check the text comes from `planned`, not from the arguments. Kinds not named here fall
// through to their "path" member.
std::string subject(std::string_view kind, const platform::Value& args, std::string_view planned) {
  if (kind == "cmd.run" || kind == "cmd.start") return trimmed_member(args, "command");
  if (kind == "git.push") return trimmed_member(args, "remote");
  if (kind == "skill.run") return skill_subject(args);
  if (kind == "cmd.check") return std::string(platform::text::trim(planned));
  if (kind == "git.commit" || kind == "browser.install") return {};
  if (kind == "runtime.install") return trimmed_member(args, "name");
  return trimmed_member(args, "path");
}

std::string suggest(std::string_view kind, std::string_view subject) {
  if (std::find(KINDS.begin(), KINDS.end(), kind) == KINDS.end()) return {};
  // Every pattern but the fixed `*` of git.commit and browser.install is built
  // from the subject; a subject without a first word would give a bare `*`
  // (for cmd.run: every command, for good), so its card is asked each time.
  const bool fixed = kind == "git.commit" || kind == "browser.install";
  if (!fixed && platform::text::split_white(subject).empty()) return {};
  std::string pattern;
  if (is_path_kind(kind)) {
    auto rest = without_dot_slash(subject);
    auto slash = rest.rfind('/');
    pattern = slash == std::string_view::npos ? std::string(subject) : std::string(rest.substr(0, slash)) + "/**";
  } else if (kind == "cmd.check" || kind == "runtime.install") {
    pattern = subject;
  } else if (kind == "skill.run") {
    // Without a space, find gives npos and substr keeps the whole subject, so "name" and "name x"
    // both give "name *".
    auto space = subject.find(' ');
    pattern = std::string(subject.substr(0, space)) + " *";
  } else if (kind == "git.commit" || kind == "browser.install") {
    pattern = "*";
  } else if (kind == "cmd.run" || kind == "cmd.start") {
    // A command holding one of these characters is kept whole, with no star to widen it.
    if (subject.find_first_of(COMMAND_STOPS) != std::string_view::npos) {
      pattern = subject;
    } else {
      // "git status -s" gives "git status*", and "ls -la" gives "ls*".
      auto words = platform::text::split_white(subject);
      if (!words.empty()) pattern = std::string(words[0]);
      if (words.size() >= 2 && rule_word(words[1])) pattern += " " + std::string(words[1]);
      pattern += "*";
    }
  }
  auto text = std::string(kind) + ": " + pattern;
  // The rule is offered only if it parses and covers the very call that was asked about.
  auto rule = Rule::parse(text);
  if (!rule || !rule->allows(kind, subject)) return {};
  return text;
}

// The order of the checks is the policy: free mode passes before everything else, and the tests
// that always ask come before the rules.
Decision decide(Mode mode, const std::vector<Rule>& rules, std::string_view kind, std::string_view subject,
                bool sandbox_available) {
  if (mode == Mode::free) return {true, "free", "", false};
  bool sandboxed = sandbox_available;
  // Any parse result but NotDocker counts as outside the sandbox, so workspace mode alone no
  // longer allows the command and a rule is needed.
  if (kind == "cmd.run" && !std::holds_alternative<docker::NotDocker>(docker::parse(subject))) sandboxed = false;
  if (kind == "browser.install" || kind == "runtime.install") sandboxed = false;

  bool ruled = std::any_of(rules.begin(), rules.end(), [&](const Rule& r) { return r.allows(kind, subject); });
  auto ask = [&](std::string suggestion) { return Decision{false, "", std::move(suggestion), sandboxed}; };
  auto allow = [&](const char* why) { return Decision{true, why, "", sandboxed}; };

  Class c = class_of(kind);
  if (c == Class::other) return ask("");
  // Stands before the mode and the rules, so neither can allow such a command, and no rule is
  // suggested.
  if (c == Class::command && commands::names_secret(subject)) return ask("");
  switch (c) {
    case Class::command:
      // Workspace mode allows a command only on the strength of the sandbox; without it the rules
      // decide, as in the other modes.
      if (mode == Mode::workspace && sandboxed) return allow("mode");
      if (ruled) return allow("rule");
      return ask(suggest(kind, subject));
    case Class::path:
      if (mode == Mode::accept_edits || mode == Mode::workspace) return allow("mode");
      if (ruled) return allow("rule");
      return ask(suggest(kind, subject));
    default:
      // A remote with one of these characters is a URL or path rather than a plain name: "origin"
      // passes, "../copy" is asked about even if a rule matches.
      if (kind == "git.push" && subject.find_first_of("/:@") != std::string_view::npos)
        return Decision{false, "", "", false};
      return allow("policy");
  }
}

namespace {

std::uint64_t siphash13(const std::string& bytes) {
  std::uint64_t out = 0;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  if (ctx) {
    unsigned char key[16] = {};
    // OpenSSL's defaults are 2 and 4 rounds and a 16-byte digest, so all three values must be
    // passed at init.
    unsigned int c_rounds = 1, d_rounds = 3;
    size_t size = 8;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
    unsigned char digest[8] = {};
    size_t len = 0;
    if (EVP_MAC_init(ctx, key, sizeof key, params) &&
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) &&
        EVP_MAC_final(ctx, digest, &len, sizeof digest) && len == 8)
      for (int i = 7; i >= 0; --i) out = (out << 8) | digest[i];  // little-endian
  }
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

}  // namespace

// The byte 0xFF can't occur in valid UTF-8, so it keeps the parts apart: "ab" then "c" differs
// from "a" then "bc". The arguments are sorted so that member order doesn't change the key, and
// invalid UTF-8 is replaced, where dump would otherwise throw.
std::uint64_t ask_key(std::string_view workspace_id, std::string_view session_id, std::string_view kind,
                      const platform::Value& args) {
  std::string bytes;
  const char sep = static_cast<char>(0xFF);
  bytes.append(workspace_id).push_back(sep);
  bytes.append(session_id).push_back(sep);
  bytes.append(kind).push_back(sep);
  bytes.append(platform::sorted(args).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace)).push_back(sep);
  return siphash13(bytes);
}

namespace {

// asked_lock guards asked_map() and free_lock guards free_set(); both return references, so hold
// the lock for as long as they are used.
platform::PoisonMutex asked_lock, free_lock;
std::map<std::uint64_t, Clock::time_point>& asked_map() {
  static std::map<std::uint64_t, Clock::time_point> m;
  return m;
}
// The transparent std::less<> lets a string_view be looked up without building a string.
std::set<std::string, std::less<>>& free_set() {
  static std::set<std::string, std::less<>> s;
  return s;
}

}  // namespace

void asked_at(std::uint64_t key, Clock::time_point now) {
  auto g = asked_lock.lock_anyway();
  auto& m = asked_map();
  // Sweeping on each new question keeps expired notes from piling up. Asking again under the same
  // key restarts its time.
  std::erase_if(m, [&](const auto& kv) { return now - kv.second >= CARD_GOOD; });
  m[key] = now;
}

// A note works once: it is erased even when it has expired, so a second call with the same key
// gives false until asked_at() runs again. An age of exactly CARD_GOOD is already too old, as in
// the sweep there.
bool answered_at(std::uint64_t key, Clock::time_point now) {
  auto g = asked_lock.lock_anyway();
  auto& m = asked_map();
  auto it = m.find(key);
  if (it == m.end()) return false;
  bool fresh = now - it->second < CARD_GOOD;
  m.erase(it);
  return fresh;
}

void asked(std::uint64_t key) { asked_at(key, Clock::now()); }
bool answered(std::uint64_t key) { return answered_at(key, Clock::now()); }

bool is_free(std::string_view session_id) {
  auto g = free_lock.lock_anyway();
  return free_set().contains(session_id);
}

// Repeating a call changes nothing: emplace ignores an id already present, and an absent id is
// skipped.
void set_free(std::string_view session_id, bool on) {
  auto g = free_lock.lock_anyway();
  if (on) free_set().emplace(session_id);
  else if (auto it = free_set().find(session_id); it != free_set().end()) free_set().erase(it);
}

}  // namespace permissions
