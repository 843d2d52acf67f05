/*
 * Checks the sandbox profile as exact text, and checks the searches for secret files and docker
 * sockets against the file system. The search tests build real trees in temporary folders, then
 * compare the kept, incrementally updated walks with plain reference walks written here that start
 * from scratch. Most of these tests run a table of named changes in order; a change works on the
 * disk state the earlier ones left, so entries cannot be reordered or dropped on their own. The
 * kept walks are filled by a first call before the table starts, and in the comparison tables the
 * answer is asked for twice after a change: once to see the change noticed, once to see the
 * updated state hold.
 */
#include "procs/sandbox.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "gate/secret_files.hpp"
#include "support/support.hpp"
#include "toolkit/outcome.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;
using namespace commands;
using testing_support::TempDir;
using testing_support::write_file;

TEST(Profile, Quoting) {
  EXPECT_EQ(sbpl_string("/a/b"), "\"/a/b\"");
  EXPECT_EQ(sbpl_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The input is two characters, a backslash and a quote; the result is six: the outer quotes, a
  // doubled backslash and an escaped quote. Escaping quotes first and backslashes in a second pass
  // would double the backslash just added and fail here.
  EXPECT_EQ(sbpl_string("\\\""), "\"\\\\\\\"\"");
}

TEST(Profile, GoldenFull) {
  // A folder name with both a quote and a backslash, so that each rule built from the folder shows
  // its escaping in the expected text.
  const std::string folder = R"(/w/a"b\c)";
  std::string got = profile(folder, fs::path("/h"), fs::path("/t"), {fs::path(folder + "/.env"), fs::path("/h/.netrc")},
                            false, fs::path("/s/agent"));
  // The order of the rules is part of what is checked: in this profile language a later matching
  // rule overrides an earlier one, so the denials for .git and the settings files must follow the
  // allowance for the folder they lie in. The raw string needs its own delimiter because a pattern
  // ending in `(/|$)"` contains the sequence that would close a plain raw string.
  const std::string want = R"P((version 1)
(allow default)
(deny file-write*)
(allow file-write*
  (subpath "/w/a\"b\\c")
  (subpath "/private/tmp")
  (subpath "/private/var/folders")
  (subpath "/t")
  (subpath "/h/Library/Caches")
  (subpath "/h/.cache")
  (subpath "/h/.npm")
  (subpath "/h/.pnpm-store")
  (subpath "/h/Library/pnpm")
  (subpath "/h/.yarn")
  (subpath "/h/.bun")
  (subpath "/h/.cargo/registry")
  (subpath "/h/.cargo/git")
  (subpath "/h/.local/share/uv")
  (subpath "/h/.local/share/pnpm")
  (subpath "/h/.gradle/caches")
  (subpath "/h/.m2/repository")
  (subpath "/h/go/pkg/mod")
  (literal "/dev/null") (literal "/dev/zero") (literal "/dev/tty") (literal "/dev/dtracehelper")
  (regex #"^/dev/fd/") (regex #"^/dev/ttys[0-9]+$"))
(deny file-write* (subpath "/w/a\"b\\c/.git/hooks") (literal "/w/a\"b\\c/.git/config") (subpath "/w/a\"b\\c/.git/info") (literal "/w/a\"b\\c/.git/commondir") (literal "/w/a\"b\\c/.git/config.worktree") (require-all (subpath "/w/a\"b\\c/.git/modules") (regex #"/(config|config\.worktree|commondir)$")) (require-all (subpath "/w/a\"b\\c/.git/modules") (regex #"/(hooks|info)(/|$)") (require-not (regex #"/objects/"))))
(deny file-write* (literal "/w/a\"b\\c/.pellora/settings.json") (literal "/w/a\"b\\c/.pellora/settings.local.json"))
(deny file-read* file-write* (subpath "/h/.ssh") (subpath "/h/.aws") (subpath "/h/.gnupg"))
(deny file-read-data file-write* (subpath "/w/a\"b\\c/.env") (subpath "/h/.netrc"))
(deny network-outbound (remote unix-socket (path-regex #"docker\.sock$")))
(deny file-write* (regex #"docker\.sock$"))
(deny mach-lookup (global-name "com.apple.SecurityServer") (global-name "com.apple.securityd.xpc"))
(deny network-outbound (remote unix-socket (path-regex #"^/private/tmp/com\.apple\.launchd\.[^/]+/Listeners$")) (remote unix-socket (path-literal "/s/agent")))
)P";
  EXPECT_EQ(got, want);
}

TEST(Profile, GoldenWithoutHomeApproved) {
  // Without a home, the cache allowances and the denials for the key folders disappear; an empty
  // secret list drops its whole rule instead of leaving one with no paths, and no temporary folder
  // leaves out its line. Approval removes the security server and agent socket rules even though
  // an agent path is passed, while the docker socket rules stay.
  std::string got = profile("/w", std::nullopt, std::nullopt, {}, true, fs::path("/s/agent"));
  const std::string want = R"P((version 1)
(allow default)
(deny file-write*)
(allow file-write*
  (subpath "/w")
  (subpath "/private/tmp")
  (subpath "/private/var/folders")
  (literal "/dev/null") (literal "/dev/zero") (literal "/dev/tty") (literal "/dev/dtracehelper")
  (regex #"^/dev/fd/") (regex #"^/dev/ttys[0-9]+$"))
(deny file-write* (subpath "/w/.git/hooks") (literal "/w/.git/config") (subpath "/w/.git/info") (literal "/w/.git/commondir") (literal "/w/.git/config.worktree") (require-all (subpath "/w/.git/modules") (regex #"/(config|config\.worktree|commondir)$")) (require-all (subpath "/w/.git/modules") (regex #"/(hooks|info)(/|$)") (require-not (regex #"/objects/"))))
(deny file-write* (literal "/w/.pellora/settings.json") (literal "/w/.pellora/settings.local.json"))
(deny network-outbound (remote unix-socket (path-regex #"docker\.sock$")))
(deny file-write* (regex #"docker\.sock$"))
)P";
  EXPECT_EQ(got, want);
  // Not approved, no agent: the system agent's socket only.
  std::string closed = profile("/w", std::nullopt, std::nullopt, {}, false, std::nullopt);
  // Matching the end of the text shows two things: no literal clause for an agent follows the
  // pattern, and no further rule comes after this one.
  EXPECT_TRUE(closed.ends_with(
      "(deny network-outbound (remote unix-socket (path-regex #\"^/private/tmp/com\\.apple\\.launchd\\.[^/]+/Listeners$\")))\n"))
      << closed;
}

TEST(SecretFiles, BoundedWalk) {
  TempDir out, dir;
  fs::path root = dir.path();
  write_file(root / ".env", "A=1");
  write_file(root / ".env.example", "A=");
  write_file(root / "config/db.pem", "k");
  write_file(root / "node_modules/x/.env", "A=1");
  write_file(root / ".git/.env", "A=1");
  write_file(root / "README.md", "r");
  // Folders get the depth of their place below the root (d1 is 1); one of
  // depth 12 is not entered.
  write_file(root / "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/.env", "A=1");
  // d11 has depth 11, the deepest that is still listed, so this file is found while the one in d12
  // is not.
  write_file(root / "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/.env", "A=1");
  write_file(out / "real.key", "k");
  // A link with a secret name is reported as the file it leads to, here outside the root. The
  // dangling one below cannot be resolved and is reported under its own path.
  fs::create_symlink(out / "real.key", root / "linked.key");
  fs::create_symlink(out / "missing.key", root / "dangling.key");

  auto found = secret_files(root);
  std::vector<fs::path> want = {out / "real.key", root / ".env", root / "config/db.pem", root / "dangling.key",
                                root / "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/.env"};
  // The result is sorted by full path, and the names of the two temporary folders decide whether
  // out/real.key comes first or last, so the expected list has to be sorted at run time.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(found, want);
}

TEST(SecretFiles, StopsAt400Found) {
  TempDir dir;
  for (int i = 0; i < 450; ++i) write_file(dir / ("k" + std::to_string(i) + ".pem"), "");
  EXPECT_EQ(secret_files(dir.path()).size(), 400u);
}

namespace {

// The walk as it was first written, with a path `lstat` per entry: the
// listing-based walk must find exactly what it found.
std::vector<fs::path> reference_walk(const fs::path& folder) {
  // Compared with the whole folder name at any depth below the root. The root itself is pushed
  // without this check, so a root called `target` is still walked.
  static constexpr std::string_view skipped[] = {".git", "venv", ".pnpm-store", "Pods", ".tox", ".venv", ".next", ".nuxt",
                                                 "target", ".gradle", "__pycache__", ".mypy_cache", "node_modules", "site-packages"};
  std::vector<fs::path> found;
  // Last in, first out: once a limit cuts the walk short, this order together with the listing
  // order decides which files are reached, so changing it changes the expected results for large
  // trees.
  std::vector<std::pair<fs::path, std::size_t>> stack{{folder, 0}};
  std::size_t counted = 0;
  while (!stack.empty()) {
    // Copied, not referenced, because the element is popped on the next line and later pushes may
    // move the storage.
    auto [dir, depth] = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    // One error code serves the whole loop. A successful increment clears it, so a failed link
    // resolution in the body does not end the listing; only a failed increment does.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Counts entries over the whole walk, folders and ordinary files included, before looking at
      // what they are. The 20,001st entry ends the walk, and since the found count is tested
      // before an entry is handled, the result holds at most 400 paths.
      if (++counted > 20000 || found.size() >= 400) {
        std::sort(found.begin(), found.end());
        return found;
      }
      // Does not follow links, so a link to a folder is not a folder here: it is not entered, and
      // only its name is tested. This also keeps link cycles from trapping the walk.
      auto st = it->symlink_status(ec);
      std::string name = it->path().filename();
      if (fs::is_directory(st)) {
        // The children of a folder at depth 10 get depth 11 and are pushed; those of one at depth
        // 11 would get 12 and are not. A skipped folder has still used up one entry of the count.
        if (depth + 1 < 12 && std::find(std::begin(skipped), std::end(skipped), name) == std::end(skipped))
          stack.emplace_back(it->path(), depth + 1);
        continue;
      }
      if (!client_calls::secret(name)) continue;
      auto target = fs::is_symlink(st) ? fs::canonical(it->path(), ec) : it->path();
      // When resolving fails, `target` is empty, so the link's own path is kept. The error code is
      // looked at only for links, where the resolving has just set it.
      found.push_back(fs::is_symlink(st) && ec ? it->path() : target);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

TEST(SecretFiles, TheSameFilesAsAPathByPathWalkUpToTheEntryLimit) {
  TempDir out;
  write_file(out / "real.pem", "k");
  // Below the limit, and past it (where the order of the listing decides).
  for (int files : {3000, 30000}) {
    TempDir dir;
    for (int i = 0; i < files; ++i) {
      // Spreads the files over 7 by 13 folders and puts those with i divisible by 5 into a
      // node_modules below. For example, 211 gives a1/b3/s211.key, which can be found, while 0
      // gives a0/b0/node_modules/s0.key, which is skipped. Of 30,000 files about 24,000 lie
      // outside node_modules, enough to pass the limit of 20,000 entries.
      auto sub = fs::path(fmt::format("a{}", i % 7)) / fmt::format("b{}", i % 13) / (i % 5 ? "" : "node_modules");
      auto name = i % 211 == 0 ? fmt::format("s{}.key", i) : i % 307 == 0 ? ".env" : fmt::format("f{}", i);
      fs::create_directories(dir.path() / sub);
      std::ofstream(dir.path() / sub / name);
    }
    fs::create_symlink(out / "real.pem", dir / "a1/linked.pem");
    // Following this link would report the secrets of a2 a second time through a1.
    fs::create_symlink(dir / "a2", dir / "a1/dir-link");
    auto found = secret_files(dir.path());
    EXPECT_EQ(found, reference_walk(dir.path())) << files;
    // Two empty lists would also be equal; this makes sure the comparison covered something.
    EXPECT_FALSE(found.empty());
  }
}

TEST(SecretFiles, AKeptWalkStandsOnlyUntilSomethingUnderTheFolderChanges) {
  TempDir dir, out;
  fs::path root = dir.path();
  write_file(root / "a/b/.env", "A=1");
  write_file(root / "a/c/notes.txt", "n");
  write_file(root / "node_modules/x/y.txt", "y");
  write_file(out / "real.pem", "k");
  using Change = std::function<void()>;
  // Later entries use paths made by earlier ones: a/e exists only after the rename of a/c, and
  // a/moved only after the move. The last entry changes nothing under the root, yet the answer
  // must change from the link's target to the link's own path.
  const std::pair<const char*, Change> changes[] = {
      {"a secret file created deep down", [&] { write_file(root / "a/c/d/id_rsa", "k"); }},
      {"one removed", [&] { fs::remove(root / "a/b/.env"); }},
      {"a folder renamed", [&] { fs::rename(root / "a/c", root / "a/e"); }},
      {"a folder moved in from outside", [&] {
         // Filled outside and then renamed in, so the secret arrives with its folder and is not
         // itself created under the root.
         write_file(out / "moved/server.key", "k");
         fs::rename(out / "moved", root / "a/moved");
       }},
      {"a file replaced by a folder", [&] {
         fs::remove(root / "a/e/notes.txt");
         write_file(root / "a/e/notes.txt/x.p12", "k");
       }},
      {"a change inside a skipped folder", [&] { write_file(root / "node_modules/x/.env", "A=1"); }},
      {"a folder made unreadable", [&] { fs::permissions(root / "a/moved", fs::perms::none); }},
      {"and readable again", [&] { fs::permissions(root / "a/moved", fs::perms::owner_all); }},
      {"a linked secret file", [&] { fs::create_symlink(out / "real.pem", root / "a/linked.pem"); }},
      {"the link's target moved", [&] { fs::rename(out / "real.pem", out / "other.pem"); }},
  };
  // Fills the kept walk; without this first call the first change would be met by a full walk and
  // not by an update.
  EXPECT_EQ(secret_files(root), reference_walk(root));
  for (const auto& [what, change] : changes) {
    change();
    EXPECT_EQ(secret_files(root), reference_walk(root)) << what;
    EXPECT_EQ(secret_files(root), reference_walk(root)) << what << ", asked again";
  }
}

namespace {

int max_queued_events() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  // Stays in force when the file cannot be opened, since reading from a failed stream leaves the
  // number untouched.
  int n = 16384;
  in >> n;
  return n;
}

}  // namespace

// The walk is kept and brought up to date from the folder's events: after
// every kind of change it finds what a walk from scratch finds, in a small
// folder and in one past the entry limit (where the listing order decides
// what is reached, and a change moves the limit), each answer asked twice
// (the second from what the first kept).
TEST(SecretFiles, AnUpdatedWalkFindsWhatAFullWalkFinds) {
  // 21,000 files in folders of 500 pass the limit of 20,000 entries. About 217 of them are named
  // as secrets, which stays below 400, so it is the entry limit that cuts the walk short.
  for (int filler : {0, 21000}) {
    TempDir dir, out;
    fs::path root = dir.path();
    write_file(root / "a/b/.env", "A=1");
    write_file(root / "a/c/notes.txt", "n");
    write_file(root / "a/c/d/server.key", "k");
    write_file(root / "node_modules/x/y.txt", "y");
    // chain has depth 1, so d11 has depth 11 and its .env is just within reach. Moving chain one
    // folder deeper puts d11 at 12, out of reach, and moving it back must bring the file into the
    // result again.
    write_file(root / "chain/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/.env", "A=1");
    write_file(out / "real.pem", "k");
    write_file(out / "tree/inner/id_rsa", "k");
    for (int i = 0; i < 30; ++i) write_file(root / fmt::format("p{}/f.txt", i), "x");
    for (int i = 0; i < filler; ++i) {
      if (i % 500 == 0) fs::create_directories(root / fmt::format("f{}", i / 500));
      std::ofstream(root / fmt::format("f{}", i / 500) / (i % 97 == 0 ? fmt::format("s{}.pem", i) : fmt::format("n{}", i)));
    }
    using Change = std::function<void()>;
    const std::pair<const char*, Change> changes[] = {
        {"a secret file created in a new folder", [&] { write_file(root / "a/c/new/id_rsa", "k"); }},
        {"one removed", [&] { fs::remove(root / "a/b/.env"); }},
        {"a file renamed in from outside", [&] {
           write_file(out / "in.key", "k");
           fs::rename(out / "in.key", root / "a/in.key");
         }},
        {"a file renamed out", [&] { fs::rename(root / "a/in.key", out / "in.key"); }},
        {"a folder renamed, its old name made again", [&] {
           // Both names must come out right afterwards: a/e carries the old contents, such as
           // d/server.key, while a/c is a new folder holding only other.p12. State kept under the
           // old path must not be taken for the new folder.
           fs::rename(root / "a/c", root / "a/e");
           write_file(root / "a/c/other.p12", "k");
         }},
        {"a change in the renamed folder", [&] { write_file(root / "a/e/d/late.pem", "k"); }},
        {"a folder moved in from outside", [&] { fs::rename(out / "tree", root / "a/tree"); }},
        {"a folder moved out", [&] { fs::rename(root / "a/e", out / "e"); }},
        {"a change in the folder moved out", [&] { write_file(out / "e/d/gone.key", "k"); }},
        {"a folder moved one deeper, its secret now too deep", [&] {
           fs::create_directories(root / "deeper");
           fs::rename(root / "chain", root / "deeper/chain");
         }},
        {"and back", [&] { fs::rename(root / "deeper/chain", root / "chain"); }},
        {"a folder renamed to a skipped name", [&] { fs::rename(root / "a/tree", root / "a/node_modules"); }},
        {"and back", [&] { fs::rename(root / "a/node_modules", root / "a/tree"); }},
        {"a file replaced by a folder", [&] {
           // The new folder has a secret file's name but is not reported itself; only x.key inside
           // it is.
           fs::remove(root / "a/c/other.p12");
           write_file(root / "a/c/other.p12/x.key", "k");
         }},
        {"a file replaced in each of 30 folders, a secret made in every third", [&] {
           for (int i = 0; i < 30; ++i) {
             // Written beside the target and renamed over it, so the name f.txt exists before and
             // after while the file behind it is another. Ten of the 30 folders also gain a
             // secret.
             write_file(root / fmt::format("p{}/.f.tmp", i), "y");
             fs::rename(root / fmt::format("p{}/.f.tmp", i), root / fmt::format("p{}/f.txt", i));
             if (i % 3 == 0) write_file(root / fmt::format("p{}/s.key", i), "k");
           }
         }},
        {"a linked secret file", [&] { fs::create_symlink(out / "real.pem", root / "a/linked.pem"); }},
        {"the link's target renamed", [&] { fs::rename(out / "real.pem", out / "moved.pem"); }},
        {"a folder replaced by a link to a folder", [&] {
           // The path stays, but a link to a folder is not entered, so the keys lying in out/e
           // must not appear through a/tree.
           fs::remove_all(root / "a/tree");
           fs::create_symlink(out / "e", root / "a/tree");
         }},
        {"many folders of the filler removed", [&] {
           // Removes 8 folders of 500 files, which leaves 17,000 and brings the tree back under
           // the entry limit, so files that were out of reach now count. With no filler this step
           // changes nothing.
           for (int f = 0; f < 8 && filler; ++f) fs::remove_all(root / fmt::format("f{}", f));
         }},
        {"a folder made and filled", [&] {
           for (int i = 0; i < 600; ++i)
             std::ofstream(root / "a" / (i % 50 == 0 ? fmt::format("m{}.key", i) : fmt::format("m{}", i)));
         }},
        {"more changes than the event queue holds", [&] {
           // In a folder the walk listed: the queue overflows before the
           // last changes are in it.
           for (int i = 0; i < max_queued_events() + 100; ++i) std::ofstream(root / "a/c" / fmt::format("burst{}", i));
           // With a queue of 16,384 events, the 16,484 files created just before have already
           // filled it, so this secret is found only if the loss of events is noticed and answered
           // with a fresh look.
           write_file(root / "a/b/after.key", "k");
           fs::remove(root / "a/c/d/server.key");
           for (int i = 0; i < max_queued_events() + 100; ++i) fs::remove(root / "a/c" / fmt::format("burst{}", i));
         }},
    };
    EXPECT_EQ(secret_files(root), reference_walk(root));
    for (const auto& [what, change] : changes) {
      change();
      // Taken once after the change and used for both questions, as nothing on disk changes
      // between them.
      auto want = reference_walk(root);
      EXPECT_EQ(secret_files(root), want) << what << " (filler " << filler << ")";
      EXPECT_EQ(secret_files(root), want) << what << ", asked again (filler " << filler << ")";
    }
  }
}

// A change costs the folders it touched, not a walk of the whole tree.
TEST(SecretFiles, AChangeReadsOnlyTheFoldersItTouched) {
  TempDir dir;
  fs::path root = dir.path();
  // Makes 20 folders with 10 subfolders each; file i lies in d(i mod 20)/e(i), so the d3/e3, d4/e4
  // and d5/e5 used below exist.
  for (int i = 0; i < 200; ++i) write_file(root / fmt::format("d{}/e{}/f.txt", i % 20, i), "x");
  // Fills the kept walk, so that the counts below show only what a change costs.
  secret_files(root);
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"nothing", [] {}},
      {"a file created", [&] { write_file(root / "d3/e3/new.txt", "x"); }},
      {"a file replaced by a rename", [&] {
         write_file(root / "d4/.f.tmp", "y");
         fs::rename(root / "d4/.f.tmp", root / "d4/e4/f.txt");
       }},
      {"a folder made", [&] { fs::create_directories(root / "d5/e5/sub"); }},
  };
  // Matched to the changes by position, so both lists must grow together. The rename costs two
  // reads because it touches d4, where the temporary file was, and d4/e4, where it landed.
  const std::size_t want[] = {0, 1, 2, 2};  // the new folder is read too
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    changes[i].second();
    // Read after the change and just before the question; the counter keeps running across calls,
    // so only the difference means anything.
    auto before = secret_walk_reads();
    secret_files(root);
    EXPECT_EQ(secret_walk_reads() - before, want[i]) << changes[i].first;
  }
}

TEST(KeptOut, OpenPatternsAndHomeEntries) {
  TempDir home, dir;
  write_file(dir / ".env", "A=1");
  write_file(dir / ".env.example", "A=");
  write_file(dir / "config/db.pem", "k");
  write_file(home / ".netrc", "machine x");
  fs::create_directories(home / ".config/gh");
  // The folder's own secrets come first and the home's entries after them, whatever the temporary
  // folders are called. A home entry may be a folder, such as .config/gh, which is listed as one
  // path.
  EXPECT_EQ(kept_out(dir.path(), home.path(), {}),
            (std::vector<fs::path>{dir / ".env", dir / "config/db.pem", home / ".config/gh", home / ".netrc"}));
  EXPECT_EQ(kept_out(dir.path(), std::nullopt, {".env"}), (std::vector<fs::path>{dir / "config/db.pem"}));
  // An open pattern may hold a wildcard and may start with `./`; both secrets are opened here, so
  // nothing is left to keep out.
  EXPECT_EQ(kept_out(dir.path(), std::nullopt, {"config/*.pem", "./.env"}), (std::vector<fs::path>{}));
}

TEST(NamesSecret, Lines) {
  // The name may follow a slash, an equals sign, a redirection without a space, an opening quote
  // or a command substitution, and its case does not matter.
  for (const char* l : {"cat .env", "cp ~/.ssh/id_rsa x", "A=$(cat config/.git-credentials)",
                        "ls ~/.config/gh/hosts.yml", "cat x.PEM", "tar cf - ~/.aws", "echo>prod.env",
                        "kubectl --kubeconfig=~/.kube/config get", "cat 'secrets/.npmrc'", "cat ~/.docker/config.json",
                        "ls ~/.config/pellora"})
    EXPECT_TRUE(names_secret(l)) << l;
  // Near misses: a longer name such as .envrc, the example file, and words like ssh or config
  // without the dot or path that would make them secret.
  for (const char* l : {"cat README.md", "cat .env.example", "ls", "echo ssh", "cat .envrc", "ls config"})
    EXPECT_FALSE(names_secret(l)) << l;
}

TEST(Gather, SessionSocketsFromTheEnvironment) {
  TempDir run, dir;
  write_file(run / "bus", "");
  fs::create_directories(run / "keyring");
  write_file(run / "other-bus", "");
  write_file(run / "agent", "");
  // HOME is set but empty, which must count as having no home. In the bus address, %2d is the
  // escape for a hyphen, a comma ends the path, and a semicolon starts a second address; that one
  // is abstract and has no file to list.
  std::map<std::string, std::string> env = {
      {"HOME", ""},
      {"XDG_RUNTIME_DIR", run.path().string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (run / "other%2dbus").string() + ",guid=1;unix:abstract=/x"},
      {"SSH_AUTH_SOCK", (run / "agent").string()},
      {"DOCKER_HOST", "unix://" + (run / "bus").string()}};
  auto lookup = [&](const std::string& k) -> std::optional<std::string> {
    auto it = env.find(k);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  auto in = gather(dir.path(), false, {}, lookup);
  EXPECT_FALSE(in.home.has_value());
  EXPECT_EQ(in.agent, run / "agent");
  // The whole runtime folder goes, and the known sockets in it one by one.
  EXPECT_EQ(std::vector<fs::path>(in.session_sockets.begin(), in.session_sockets.begin() + 4),
            (std::vector<fs::path>{run / "other-bus", run.path(), run / "bus", run / "keyring"}));
  EXPECT_NE(std::find(in.docker_sockets.begin(), in.docker_sockets.end(), run / "bus"), in.docker_sockets.end());
}

namespace {

// A unix socket file at `path` (the folders made first).
void socket_at(const fs::path& path) {
  fs::create_directories(path.parent_path());
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The address field is short, 108 bytes on Linux, and a longer path would be cut, so the tests
  // keep their socket paths brief.
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  // bind creates the socket file, which stays after the close, and it fails if the path already
  // exists. A failure here returns from this helper only, not from the test that called it.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
  ::close(s);
}

// The home's docker-socket walk as it was first written, with a path `lstat`
// per entry: the kept walk must find exactly what it finds.
std::vector<fs::path> reference_home_sockets(const fs::path& home) {
  std::vector<std::pair<fs::path, std::size_t>> queue;
  std::error_code ec;
  // The home itself is listed only for its dot-folders: a socket lying directly in it is not
  // reported, and its entries do not count towards the limit.
  for (fs::directory_iterator it(home, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename();
    // Only the first part of a cache path is compared, so an entry like `.cargo/registry` would
    // rule out the whole of .cargo.
    bool cache = std::any_of(std::begin(HOME_CACHES), std::end(HOME_CACHES), [&](std::string_view c) {
      return c.substr(0, c.find('/')) == name;
    });
    if (name.starts_with(".") && !cache && fs::is_directory(fs::symlink_status(it->path(), ec)))
      queue.emplace_back(it->path(), 1);
  }
  // Makes the order of the first level independent of the listing, so it is fixed which
  // dot-folders are reached before the limit.
  std::sort(queue.begin(), queue.end());
  std::vector<fs::path> out;
  std::size_t counted = 0;
  // Walks level by level, by index, because folders are appended during the loop and that would
  // invalidate iterators. The copy on the next line is needed for the same reason.
  for (std::size_t i = 0; i < queue.size() && counted < 4000; ++i) {
    auto [dir, depth] = queue[i];
    std::error_code dec;
    for (fs::directory_iterator it(dir, dec); !dec && it != fs::directory_iterator(); it.increment(dec)) {
      if (++counted > 4000) break;
      std::error_code sec;
      auto st = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(st)) {
        // Dot-folders have depth 1, so .lima/a/b/c at depth 4 is still listed, and .lima/a/b/c/d
        // is not.
        if (depth < 4) queue.emplace_back(it->path(), depth + 1);
      } else if (fs::is_socket(st) && it->path().filename().native().ends_with("docker.sock")) {
        out.push_back(it->path());
      }
    }
  }
  // Left in the order of the walk, so a comparison with this list checks the order as well.
  return out;
}

// What gather found under the home.
std::vector<fs::path> home_sockets(const fs::path& folder, const fs::path& home) {
  // Answers for HOME alone, so the variables of the machine running the test have no influence.
  auto lookup = [&](const std::string& k) -> std::optional<std::string> {
    if (k == "HOME") return home.string();
    return std::nullopt;
  };
  std::vector<fs::path> out;
  // The returned object lives until the loop ends because the loop binds directly to its member.
  // Sockets outside the home, which depend on the machine, are filtered out.
  for (auto& p : gather(folder, false, {}, lookup).docker_sockets)
    if (!client_calls::relative(home, p).empty()) out.push_back(p);
  return out;
}

}  // namespace

TEST(Gather, AKeptHomeWalkStandsOnlyUntilSomethingItListedChanges) {
  TempDir home_dir, dir, out;
  fs::path home = fs::canonical(home_dir.path());
  socket_at(home / ".colima/default/docker.sock");
  socket_at(home / ".rd/docker.sock");
  write_file(home / ".rd/notes.txt", "n");
  socket_at(home / ".cache/tool/docker.sock");  // a cache: never walked
  struct Change {
    const char* what;
    std::function<void()> make;
    std::size_t found;  // sockets the walk reaches after it (-1: as the user's rights decide)
  };
  // The expected counts carry over from entry to entry, starting from the two sockets made above.
  const Change changes[] = {
      {"a socket four folders down", [&] { socket_at(home / ".lima/a/b/c/docker.sock"); }, 3},
      {"one a folder deeper than the walk goes", [&] { socket_at(home / ".lima/a/b/c/d/docker.sock"); }, 3},
      {"one removed", [&] { fs::remove(home / ".rd/docker.sock"); }, 2},
      {"a folder renamed", [&] { fs::rename(home / ".colima/default", home / ".colima/other"); }, 2},
      {"a dot-folder made in the home", [&] { socket_at(home / ".orbstack/run/docker.sock"); }, 3},
      {"a folder moved in from outside", [&] {
         socket_at(out / "moved/x/docker.sock");
         fs::rename(out / "moved", home / ".rd/moved");
       }, 4},
      {"a dot-folder renamed away", [&] { fs::rename(home / ".orbstack", home / "orbstack"); }, 3},
      {"a socket replaced by a file", [&] {
         // The name still matches, but a plain file is not a socket, so the count drops.
         fs::remove(home / ".lima/a/b/c/docker.sock");
         write_file(home / ".lima/a/b/c/docker.sock", "");
       }, 2},
      {"a change inside a cache", [&] { socket_at(home / ".cache/other/docker.sock"); }, 2},
      {"a folder made unreadable", [&] { fs::permissions(home / ".rd/moved", fs::perms::none); }, std::size_t(-1)},
      {"and readable again", [&] { fs::permissions(home / ".rd/moved", fs::perms::owner_all); }, 2},
      {"a linked folder", [&] { fs::create_symlink(home / ".colima", home / ".linked"); }, 2},
      // Entries ahead of a socket push it past the walk's entry limit, and back.
      {"a full folder first", [&] {
         // .a sorts first and uses 3,990 entries. Going on level by level, the socket in
         // .colima/other is entry 3,995 and the one in .rd/moved/x is entry 3,999, both just under
         // the limit of 4,000. With the 20 further files of the next change the walk ends inside
         // .a and finds none.
         for (int i = 0; i < 3990; ++i) write_file(home / fmt::format(".a/f{}", i), "");
       }, 2},
      {"past the limit", [&] {
         for (int i = 0; i < 20; ++i) write_file(home / fmt::format(".a/g{}", i), "");
       }, 0},
      {"back under it", [&] {
         for (int i = 0; i < 20; ++i) fs::remove(home / fmt::format(".a/g{}", i));
       }, 2},
  };
  EXPECT_EQ(home_sockets(dir.path(), home), reference_home_sockets(home));
  EXPECT_EQ(home_sockets(dir.path(), home).size(), 2u);
  for (const auto& [what, make, found] : changes) {
    make();
    auto expected = reference_home_sockets(home);
    // A user with full rights can still list the folder made unreadable, so the number is not
    // fixed there; the two walks must agree all the same.
    if (found != std::size_t(-1)) {
      EXPECT_EQ(expected.size(), found) << what;
    }
    EXPECT_EQ(home_sockets(dir.path(), home), expected) << what;
    EXPECT_EQ(home_sockets(dir.path(), home), expected) << what << ", asked again";
  }
  // Another home is walked for itself.
  TempDir other;
  // What was kept for the first home must not be given as the answer for this one.
  socket_at(other / ".docker/run/docker.sock");
  EXPECT_EQ(home_sockets(dir.path(), fs::canonical(other.path())),
            (std::vector<fs::path>{fs::canonical(other.path()) / ".docker/run/docker.sock"}));
}
