/*
 * Follows a folder's secret files through a command's life: which patterns the rules open, which
 * files stay closed, which of those a command or its output points to, and what the user and the
 * agent are told. Patterns from `open` have the form that `closed` takes, and a list like the one
 * `closed` returns is what `implicated` picks from. The remembered needs live in memory between
 * calls, so those checks use a different number for each case.
 */
#include "gate/secret_access.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"

using namespace secret_access;
using testing_support::TempDir;
using testing_support::write_file;
using V = std::vector<std::string>;

// The words come out in rule order, several from one rule if it has them. A cmd.run rule adds
// nothing, even though it names .env.
TEST(SecretAccess, OpenTakesEverySecretsWord) {
  std::vector<permissions::Rule> rules = {*permissions::Rule::parse("secrets: .env  config/*.pem"),
                                          *permissions::Rule::parse("cmd.run: cat .env"),
                                          *permissions::Rule::parse("secrets: a.key")};
  EXPECT_EQ(open(rules), (V{".env", "config/*.pem", "a.key"}));
}

TEST(SecretAccess, ClosedLeavesOutOpenedAndOutsideFiles) {
  // `out` is a separate folder, so near.key is a link that leaves `dir` and is not listed. The
  // .env.example file is left out too.
  TempDir out, dir;
  write_file(dir / ".env", "A=1");
  write_file(dir / "config/db.pem", "k");
  write_file(dir / ".env.example", "A=");
  write_file(out / "far.key", "k");
  std::filesystem::create_symlink(out / "far.key", dir / "near.key");
  EXPECT_EQ(closed(dir.path(), {}), (V{".env", "config/db.pem"}));
  EXPECT_EQ(closed(dir.path(), {"config/*.pem"}), (V{".env"}));
  EXPECT_EQ(closed(dir.path(), {"**"}), V{});
}

TEST(SecretAccess, Implicated) {
  V files = {".env", "config/db.pem"};
  EXPECT_EQ(implicated(files, "Error: cannot open config/db.pem", false), (V{"config/db.pem"}));
  // When no file is named, the flag decides: true blames every closed file, false none.
  EXPECT_EQ(implicated(files, "something else", true), files);
  EXPECT_EQ(implicated(files, "something else", false), V{});
  // A name counts only when it stands alone. A leading "./" is fine, but "x.env" and ".env.local"
  // are other files.
  EXPECT_EQ(implicated({".env"}, "cat .env", false), (V{".env"}));
  EXPECT_EQ(implicated({".env"}, "source ./.env", false), (V{".env"}));
  EXPECT_EQ(implicated({".env"}, "read .env.local and myenvfile", false), V{});
  EXPECT_EQ(implicated({".env"}, "x.env", false), V{});
  // Names are matched literally.
  EXPECT_EQ(implicated({"a+b[1].key"}, "open a+b[1].key: denied", false), (V{"a+b[1].key"}));
  // Read as a regular expression, the name would match "aab1.key", so this catches a missing
  // escape.
  EXPECT_EQ(implicated({"a+b[1].key"}, "open aab1.key", false), V{});
}

// Dev servers are recognised by the program being run, also after `cd app &&`, inside parentheses
// or behind package runner options. Whole words count: "vitest" and "devx" don't, nor does "vite"
// as an argument of echo.
TEST(SecretAccess, Upfront) {
  for (const char* l : {"npm run dev", "pnpm --filter web run dev:local", "cd app && npx vite", "./node_modules/.bin/next dev",
                        "python3 manage.py runserver", "rails s", "vite build", "yarn start", "bun dev", "uvicorn app:app",
                        "flask run", "(pnpm exec astro dev)", "npm --prefix=web start"})
    EXPECT_TRUE(upfront(l)) << l;
  for (const char* l : {"npm run build", "npm test", "vitest", "echo vite", "rails console", "npm run devx"})
    EXPECT_FALSE(upfront(l)) << l;
}

TEST(SecretAccess, Texts) {
  EXPECT_EQ(listed({}), "the folder's secret files");
  EXPECT_EQ(listed({"a"}), "a");
  EXPECT_EQ(listed({"a", "b"}), "a and b");
  EXPECT_EQ(listed({"a", "b", "c"}), "a, b and c");
  // The flag tells a second run after a failure from a first run with access already given.
  EXPECT_EQ(opened({".env"}, true),
            "the first run failed because the sandbox kept .env out; the user allowed it, and this is the run again "
            "with access");
  EXPECT_EQ(opened({".env", "k.pem"}, false), "the user allowed this command to read .env and k.pem");
  // With false the user was asked before any run; with true the command had already failed.
  EXPECT_EQ(declined("npm run dev", {".env"}, false),
            "the command needs .env, which the folder's sandbox keeps out unless the user says yes; the user was "
            "asked to let `npm run dev` read it and said no. Don't retry it as it is: tell the user it needs .env to "
            "run, or run what doesn't need it");
  EXPECT_EQ(declined("cat .env", {".env"}, true),
            "the command failed because the folder's sandbox kept .env out of it (a secret file is read only on the "
            "user's yes); the user was asked to let `cat .env` read it and said no. Don't retry it as it is: tell the "
            "user it needs .env to run, or run what doesn't need it");
}

TEST(SecretAccess, RememberedNeeds) {
  // One fixed time is passed throughout, so the age limit is tested without waiting.
  auto now = Clock::now();
  remember_at(7, {".env"}, now);
  // Recalling with false leaves the entry in place. With true it is handed out and removed, so the
  // next call finds nothing.
  EXPECT_EQ(recall_at(7, false, now), (V{".env"}));
  EXPECT_EQ(recall_at(7, false, now), (V{".env"}));
  EXPECT_EQ(recall_at(7, true, now), (V{".env"}));
  EXPECT_EQ(recall_at(7, true, now), std::nullopt);

  // An entry is gone once it is 1800 seconds old; at 1799 it is still returned.
  remember_at(8, {"a.key"}, now - std::chrono::seconds(1800));
  EXPECT_EQ(recall_at(8, false, now), std::nullopt);
  remember_at(9, {"b"}, now - std::chrono::seconds(1799));
  EXPECT_EQ(recall_at(9, true, now), (V{"b"}));
  remember(10, {"c"});
  EXPECT_EQ(recall(10, true), (V{"c"}));
}
