/*
 * Checks how a permission gate turns a requested call into an allow or an ask. The tests follow a
 * call's path: mode and kind are classified, a subject is drawn from the arguments, rules and mode
 * decide, and an ask may carry a suggested rule. The ask key is compared with a separate hash
 * written here, so both would have to be wrong in the same way to agree. The last two tests work
 * on state kept between calls, the remembered cards and the free chats, so their steps depend on
 * order and on ids other tests don't use.
 */
#include "gate/decision.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace permissions;
using platform::Value;

namespace {

// The braces fill Decision by position: allowed, why, suggestion, sandboxed. An allow has a reason
// and no suggestion; asked_with below is the reverse.
Decision allowed(const char* why, bool sandboxed = false) { return {true, why, "", sandboxed}; }
Decision asked_with(std::string suggestion, bool sandboxed = false) { return {false, "", std::move(suggestion), sandboxed}; }

// Each text must be one that Rule::parse accepts, because its result is dereferenced without a
// check.
std::vector<Rule> rules(std::initializer_list<const char*> texts) {
  std::vector<Rule> out;
  for (auto t : texts) out.push_back(*Rule::parse(t));
  return out;
}

// An independent SipHash-c-d (64-bit output) to check the ask key against.
std::uint64_t reference_siphash(const std::string& m, int c, int d, std::uint64_t k0 = 0, std::uint64_t k1 = 0) {
  // The shift b must stay within 1 to 63, since shifting a 64-bit value by 64 is undefined.
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1, v2 = 0x6c7967656e657261ull ^ k0,
                v3 = 0x7465646279746573ull ^ k1;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  std::size_t n = m.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    // Counting down puts m[i] in the lowest byte, so bytes 01 02 followed by six zeros give 0x0201
    // on any host. The cast matters for the 0xFF separators: a signed char would extend its sign
    // and set all the higher bits.
    for (int j = 7; j >= 0; --j) w = (w << 8) | static_cast<unsigned char>(m[i + j]);
    v3 ^= w;
    for (int r = 0; r < c; ++r) round();
    v0 ^= w;
  }
  // The final word always exists, even for an empty message. It holds the length modulo 256 in its
  // top byte and the 0 to 7 leftover bytes below. With 15 bytes the loop above stops at i = 8,
  // seven bytes remain, the last is shifted by 48, and 15 sits at the top.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t j = 0; i + j < n; ++j) last |= static_cast<std::uint64_t>(static_cast<unsigned char>(m[i + j])) << (8 * j);
  v3 ^= last;
  for (int r = 0; r < c; ++r) round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int r = 0; r < d; ++r) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

TEST(Decision, ModesAndClasses) {
  // Matching is case sensitive and unknown names fall back to ask, so a misspelt setting never
  // widens what is allowed. The second argument turns workspace into free.
  EXPECT_EQ(mode_of("ask", false), Mode::ask);
  EXPECT_EQ(mode_of("Workspace", false), Mode::ask);
  EXPECT_EQ(mode_of("whatever", false), Mode::ask);
  EXPECT_EQ(mode_of("accept_edits", false), Mode::accept_edits);
  EXPECT_EQ(mode_of("workspace", false), Mode::workspace);
  EXPECT_EQ(mode_of("workspace", true), Mode::free);
  EXPECT_EQ(class_of("fs.write"), Class::path);
  EXPECT_EQ(class_of("secrets"), Class::path);
  EXPECT_EQ(class_of("cmd.run"), Class::command);
  EXPECT_EQ(class_of("runtime.install"), Class::command);
  EXPECT_EQ(class_of("git.push"), Class::free);
  EXPECT_EQ(class_of("browser.screenshot"), Class::free);
  EXPECT_EQ(class_of("fs.teleport"), Class::other);
  EXPECT_EQ(class_of("FS.WRITE"), Class::other);
}

TEST(Decision, Table) {
  // The cases hold pointers to these two lists, so both must outlive the loop.
  const auto none = rules({});
  const auto some = rules({"fs.write: src/**", "cmd.run: pnpm test*"});
  struct Case {
    Mode mode;
    const char* kind;
    const char* subject;
    // This is the input; the sandboxed flag in want may differ from it. The docker rows pass true
    // yet expect false, and so do the rows allowed as free.
    bool sandbox;
    const std::vector<Rule>* rules;
    Decision want;
  } cases[] = {
      // path class
      {Mode::ask, "fs.write", "src/a.rs", true, &some, allowed("rule", true)},
      {Mode::ask, "fs.write", "lib/a.rs", true, &some, asked_with("fs.write: lib/**", true)},
      {Mode::accept_edits, "fs.write", "lib/a.rs", false, &none, allowed("mode")},
      {Mode::workspace, "fs.delete", "x", false, &none, allowed("mode")},
      {Mode::free, "fs.write", "x", true, &none, allowed("free")},
      // command class
      {Mode::ask, "cmd.run", "pnpm test --watch", true, &some, allowed("rule", true)},
      {Mode::ask, "cmd.run", "pnpm build", true, &some, asked_with("cmd.run: pnpm build*", true)},
      {Mode::accept_edits, "cmd.run", "pnpm build", true, &none, asked_with("cmd.run: pnpm build*", true)},
      {Mode::workspace, "cmd.run", "pnpm build", true, &none, allowed("mode", true)},
      {Mode::workspace, "cmd.run", "pnpm build", false, &none, asked_with("cmd.run: pnpm build*")},
      {Mode::workspace, "cmd.run", "pnpm test", false, &some, allowed("rule")},
      {Mode::free, "cmd.run", "pnpm build", true, &none, allowed("free")},
      // a command naming a secret: asked without suggestion, in every mode but free
      {Mode::workspace, "cmd.run", "cat .env", true, &none, asked_with("", true)},
      {Mode::ask, "cmd.run", "pnpm test .env", true, &some, asked_with("", true)},
      {Mode::free, "cmd.run", "cat .env", true, &none, allowed("free")},
      // Docker never runs sandboxed, so workspace mode does not allow it
      {Mode::workspace, "cmd.run", "docker compose up -d", true, &none, asked_with("cmd.run: docker compose*")},
      {Mode::workspace, "cmd.run", "docker ps", true, &none, asked_with("cmd.run: docker ps*")},
      {Mode::workspace, "browser.install", "", true, &none, asked_with("browser.install: *")},
      {Mode::workspace, "runtime.install", "uv", true, &none, asked_with("runtime.install: uv")},
      // free class
      {Mode::ask, "fs.read", "a", true, &none, allowed("policy", true)},
      {Mode::ask, "git.push", "origin", true, &none, allowed("policy", true)},
      {Mode::workspace, "git.push", "https://x.test/r.git", true, &none, asked_with("")},
      {Mode::ask, "git.push", "git@host:r", true, &none, asked_with("")},
      {Mode::free, "git.push", "https://x.test/r.git", true, &none, allowed("free")},
      // other class
      {Mode::workspace, "fs.teleport", "x", true, &none, asked_with("", true)},
      {Mode::free, "fs.teleport", "x", true, &none, allowed("free")},
  };
  for (const auto& c : cases) {
    Decision d = decide(c.mode, *c.rules, c.kind, c.subject, c.sandbox);
    EXPECT_EQ(d, c.want) << c.kind << " " << c.subject << " mode " << static_cast<int>(c.mode) << ": got allowed="
                         << d.allowed << " why=" << d.why << " suggestion=" << d.suggestion
                         << " sandboxed=" << d.sandboxed;
  }
}

TEST(Decision, Subjects) {
  // One argument object serves several kinds, so a wrong field choice shows up. The padding around
  // the values proves that subjects are trimmed.
  Value args{{"command", "  ls -la  "}, {"remote", " origin "}, {"path", " a/b "}, {"name", "uv"}};
  EXPECT_EQ(subject("cmd.run", args, ""), "ls -la");
  EXPECT_EQ(subject("cmd.start", args, ""), "ls -la");
  EXPECT_EQ(subject("git.push", args, ""), "origin");
  // The check command comes from the third argument, although args also holds a command.
  EXPECT_EQ(subject("cmd.check", args, "  pnpm test "), "pnpm test");
  EXPECT_EQ(subject("git.commit", args, ""), "");
  EXPECT_EQ(subject("runtime.install", args, ""), "uv");
  EXPECT_EQ(subject("fs.write", args, ""), "a/b");
  // A path that is not a string counts as absent instead of raising an error.
  EXPECT_EQ(subject("fs.write", Value{{"path", 3}}, ""), "");
  EXPECT_EQ(subject("skill.run", Value{{"source", "s"}, {"handle", "h"}, {"script", "r.sh"}}, ""), "s:h/r.sh");
}

TEST(Decision, Suggestions) {
  struct Case {
    const char* kind;
    // An empty want means no rule is offered. For commands, the second word is kept when it is a
    // plain word: "pnpm test --watch" gives "pnpm test*", but "ls -la" gives "ls*" and "npm ./x"
    // gives "npm*". Commands joined with && or | are suggested whole, without a wildcard, and the
    // 506-character one gets nothing.
    std::string subject, want;
  } cases[] = {
      {"fs.write", "notes.txt", "fs.write: notes.txt"},
      {"fs.write", "src/a/b.rs", "fs.write: src/a/**"},
      {"fs.write", "./x.txt", "fs.write: ./x.txt"},
      {"fs.edit", "././src/x", "fs.edit: src/**"},
      {"secrets", "config/db.pem", "secrets: config/**"},
      {"cmd.check", "pnpm lint", "cmd.check: pnpm lint"},
      {"skill.run", "tessel:deploy/run.sh 'a b'", "skill.run: tessel:deploy/run.sh *"},
      {"skill.run", "tessel:deploy/run.sh", "skill.run: tessel:deploy/run.sh *"},
      {"git.commit", "", "git.commit: *"},
      {"browser.install", "", "browser.install: *"},
      {"cmd.run", "pnpm test --watch", "cmd.run: pnpm test*"},
      {"cmd.run", "ls -la", "cmd.run: ls*"},
      {"cmd.run", "make", "cmd.run: make*"},
      {"cmd.run", "npm run:dev x", "cmd.run: npm run:dev*"},
      {"cmd.start", "npm ./x", "cmd.start: npm*"},
      {"cmd.run", "make && curl x", "cmd.run: make && curl x"},
      {"cmd.run", "ls | wc -l", "cmd.run: ls | wc -l"},
      {"cmd.run", "ls && " + std::string(500, 'x'), ""},
      {"git.push", "origin", ""},
      {"fs.teleport", "x", ""},
      {"fs.write", "", ""},
      // A subject without a first word gets no rule: `cmd.run: *` would allow
      // every command for good.
      {"cmd.run", "", ""},
      {"cmd.run", " \t ", ""},
      {"cmd.start", "\u3000", ""},
      {"skill.run", " ", ""},
      {"cmd.check", "  ", ""},
      {"runtime.install", "", ""},
      {"secrets", " ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(suggest(c.kind, c.subject), c.want) << c.kind << " " << c.subject;
}

TEST(AskKey, SipHashOverTheSortedCall) {
  // The two texts differ only in key order, at the top level, in a nested object and in an object
  // inside an array, so sorting must reach every depth.
  Value a = Value::parse(R"({"command":"ls","timeout_s":5,"opts":{"z":1,"a":[{"y":2,"b":3}]}})");
  Value b = Value::parse(R"({"opts":{"a":[{"b":3,"y":2}],"z":1},"timeout_s":5,"command":"ls"})");
  EXPECT_EQ(ask_key("w", "s", "cmd.run", a), ask_key("w", "s", "cmd.run", b));
  EXPECT_NE(ask_key("w", "s", "cmd.run", a), ask_key("w", "s2", "cmd.run", a));
  EXPECT_NE(ask_key("w", "s", "cmd.run", a), ask_key("w", "s", "cmd.start", a));
  // Separators keep the fields apart.
  EXPECT_NE(ask_key("ws", "", "k", Value::object()), ask_key("w", "s", "k", Value::object()));

  // Every field, the last included, ends in 0xFF, a byte that valid UTF-8 never contains. The
  // literal is split before cmd.run because a hex escape swallows following hex digits, and c is
  // one.
  std::string bytes = "w\xFFs\xFF" "cmd.run\xFF" R"({"command":"ls","opts":{"a":[{"b":3,"y":2}],"z":1},"timeout_s":5})" "\xFF";
  // Pins the key to one round per word and three final rounds over exactly these bytes.
  EXPECT_EQ(ask_key("w", "s", "cmd.run", a), reference_siphash(bytes, 1, 3));
  // The reference itself against the published SipHash-2-4 vectors (key 00..0f).
  std::string msg;
  // Fifteen bytes exercise one full word plus the longest possible tail, while the empty message
  // exercises the length-only word.
  for (int i = 0; i < 15; ++i) msg += static_cast<char>(i);
  EXPECT_EQ(reference_siphash("", 2, 4, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(reference_siphash(msg, 2, 4, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull), 0xa129ca6149be45e5ull);
}

TEST(CardMemory, GoodFor1800Seconds) {
  // A single time point is reused so that ages are exact: 1799 seconds still counts, 1800 does
  // not.
  auto now = Clock::now();
  asked_at(11, now - std::chrono::seconds(1799));
  EXPECT_TRUE(answered_at(11, now));
  EXPECT_FALSE(answered_at(11, now));  // consumed
  asked_at(12, now - std::chrono::seconds(1800));
  EXPECT_FALSE(answered_at(12, now));
  EXPECT_FALSE(answered_at(12, now));

  // A later card sweeps out entries that reached their age.
  asked_at(13, now - std::chrono::seconds(3600));
  asked_at(14, now);
  // Asking as of the card's own time makes its age zero, so only its removal by the card for 14
  // can explain the false.
  EXPECT_FALSE(answered_at(13, now - std::chrono::seconds(3600)));
  asked(15);
  EXPECT_TRUE(answered(15));
}

TEST(FreeMode, SetAndClear) {
  EXPECT_FALSE(is_free("chat-1"));
  set_free("chat-1", true);
  // Setting twice and clearing once shows that the state is a flag, not a count.
  set_free("chat-1", true);
  EXPECT_TRUE(is_free("chat-1"));
  EXPECT_FALSE(is_free("chat-2"));
  set_free("chat-1", false);
  EXPECT_FALSE(is_free("chat-1"));
  // Clearing a chat that was never set must simply do nothing harmful.
  set_free("chat-3", false);
}
