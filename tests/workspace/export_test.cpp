/*
 * Takes the export from folder to finished zip: walk chooses the files, pack writes them to a
 * temporary zip under a size cap, and persist gives that zip its final name. Results are checked
 * against outside tools, git for the file list and zipinfo and unzip for the archive, as well as
 * against the project's own reader, so those programs must be installed. Two tests share the
 * fixture tree, and adding a file to it shifts the counts both expect. The remaining tests
 * exercise single pieces, such as open_below, copy_into, safe_stem and ZipWriter.
 */
#include "workspace/pack.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "support/outcome_print.hpp"
#include "support/support.hpp"
#include "workspace/deploy_md.hpp"
#include "workspace/unzip.hpp"
#include "workspace/walk.hpp"
#include "workspace/zip_read.hpp"
#include "workspace/zip_write.hpp"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Returns what the command wrote to standard output, NUL bytes included. The exit status is
// dropped and a failed popen gives an empty string, so callers must check the text itself for
// proof that the command worked.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// The tree the walk rules are judged on.
void fixture(const fs::path& root) {
  // The patterns cover a plain glob, a re-inclusion that has to come after it, a folder-only rule,
  // a rule tied to the top folder, and one that reaches any depth. Reordering the first two lines
  // would drop keep.log.
  write_file(root / ".gitignore", "*.log\n!keep.log\nbuild-out/\n/anchored.txt\n**/deep/*.tmp\n");
  write_file(root / "a.txt", "a");
  write_file(root / "anchored.txt", "top only");
  write_file(root / "keep.log", "kept");
  write_file(root / "noise.log", "noise");
  write_file(root / "build-out/x.o", "obj");
  write_file(root / "a/deep/x.tmp", "tmp");
  write_file(root / "a/deep/y.txt", "y");
  // A deeper .gitignore overrides the one above it: within sub, logs are kept again although the
  // top file excludes them.
  write_file(root / "sub/.gitignore", "local.txt\n!*.log\n");
  write_file(root / "sub/local.txt", "local");
  write_file(root / "sub/inner.log", "re-included");
  write_file(root / "sub/anchored.txt", "not the top one");
  // Dependency folders are skipped by name, but this is a regular file of that name and must be
  // kept.
  write_file(root / "sub/node_modules", "a file, not a folder");
  // The different letter case checks that the folder rule ignores case. No .gitignore line covers
  // this folder, so git itself lists its contents.
  write_file(root / "Node_Modules/pkg/index.js", "dep");
  write_file(root / ".env", "SECRET=1");
  write_file(root / ".env.example", "SECRET=\n");
  write_file(root / ".DS_Store", "finder");
  write_file(root / "run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(root / "run.sh", fs::perms(0755));
  write_file(root / "Deploy.MD", "# ours\n");
  // The byte E9 alone is not valid UTF-8, so the listed name differs from the name on disk. Code
  // that reopened the file by its listed name would not find it.
  write_file(root / "caf\xe9.txt", "latin-1 name");
  fs::create_symlink("a.txt", root / "ln");
  mkfifo((root / "fifo").c_str(), 0644);
  // A path of 501 characters.
  write_file(root / std::string(200, 'd') / std::string(200, 'e') / std::string(99, 'f'), "long");
}

// Shields git from the settings of the machine running the tests. A personal excludes file would
// change the listing, and an inherited GIT_DIR would point git at another repository.
std::string git_env() {
  return "env -u GIT_DIR GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 XDG_CONFIG_HOME=/nonexistent ";
}

// Takes a copy so that callers can compare lists whose order is not part of the check.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(Export, TheWalkKeepsWhatGitListsLessTheRulesOwnExclusions) {
  TempDir t;
  auto root = t.path() / "proj";
  fixture(root);
  ASSERT_EQ(system((git_env() + "git init -q " + root.string()).c_str()), 0);
  // Nothing has been added to the index, so the names come from -o, the untracked files, less what
  // the .gitignore files exclude. -z separates them with NUL and stops git from quoting unusual
  // names such as the Latin-1 one.
  auto listed = run(git_env() + "git -C " + root.string() + " ls-files -z -co --exclude-standard");
  auto w = zips::walk(root);
  ASSERT_TRUE(w) << w.error().message();
  std::vector<std::string> expected;
  for (auto name : platform::text::split(listed, '\0')) {
    // The listing ends with a NUL, which leaves an empty piece after the last name.
    if (name.empty()) continue;
    // Invalid bytes are replaced here so that the name compares equal to the one the walk reports.
    std::string n = platform::text::lossy(name);
    // The added slash makes this a match on whole folder names: Node_Modules/pkg/index.js is
    // dropped, but a sibling such as Node_Modules2 would not be.
    bool in_skipped = std::any_of(w->left_out.folders.begin(), w->left_out.folders.end(),
                                  [&](const std::string& f) { return n.starts_with(f + "/"); });
    // These are the exclusions git knows nothing about. The long path has 200 + 1 + 200 + 1 + 99 =
    // 501 characters, one over the limit. The FIFO needs no test here because git does not list
    // it.
    if (in_skipped || n == ".env" || n == "ln" || n == ".DS_Store" || platform::text::chars(n) > 500) continue;
    expected.push_back(n);
  }
  EXPECT_EQ(sorted(w->files), sorted(expected));
  EXPECT_TRUE(std::find(w->files.begin(), w->files.end(), "sub/inner.log") != w->files.end());
  EXPECT_TRUE(std::find(w->files.begin(), w->files.end(), "sub/node_modules") != w->files.end());
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character that stands in for the bad
  // byte.
  EXPECT_TRUE(std::find(w->files.begin(), w->files.end(), "caf\xEF\xBF\xBD.txt") != w->files.end());
  EXPECT_EQ(w->left_out.secrets, std::vector<std::string>{".env"});
  EXPECT_EQ(w->left_out.folders, std::vector<std::string>{"Node_Modules"});
  EXPECT_EQ(w->left_out.links, 1u);
  EXPECT_EQ(w->left_out.other, 3u);       // .DS_Store, the FIFO, the 501-character path
  // An ignored folder counts once, whatever it holds: build-out adds one to the five, not one for
  // each file within it.
  EXPECT_EQ(w->left_out.gitignored, 5u);  // anchored.txt, build-out, noise.log, a/deep/x.tmp, sub/local.txt
}

TEST(Export, TheZipHasFixedModesDatesAndDeflate) {
  TempDir t;
  auto root = t.path() / "proj";
  fixture(root);
  // Several pieces of one deflate stream, deflated apart.
  std::string big;
  // The fixed seed gives the same content on every run, so a failure can be repeated.
  std::mt19937 gen(3);
  while (big.size() < (3u << 20) + 12345) big += fmt::format("line {} of the big file {}\n", big.size(), gen() % 1000);
  write_file(root / "big.txt", big);
  auto p = zips::pack(root, "proj", false, zips::EXPORT_LIMIT, t.path());
  ASSERT_TRUE(p) << p.error().message();
  // The fixture's top-level Deploy.MD counts as the folder's own guide whatever its letter case,
  // so none is generated.
  EXPECT_EQ(p->deploy_md, "kept");
  ASSERT_TRUE(p->zip.persist(t / "out.zip"));
  auto info = run("TZ=UTC zipinfo " + (t / "out.zip").string());
  for (auto line : platform::text::split(info, '\n')) {
    // Entry lines for regular files start with a dash; this skips zipinfo's header and totals.
    if (!line.starts_with("-")) continue;
    SCOPED_TRACE(std::string(line));
    // Modes are reduced to two: 0755 for an executable file and 0644 for the rest. run.sh is the
    // only executable in the fixture.
    bool exec = line.ends_with(" run.sh");
    EXPECT_TRUE(line.starts_with(exec ? "-rwxr-xr-x" : "-rw-r--r--"));
    EXPECT_NE(line.find(" defN "), std::string_view::npos);
    // 1 January 1980 is the earliest date the zip format can hold. One fixed date for every entry
    // keeps file times out of the archive.
    EXPECT_NE(line.find(" 80-Jan-01 00:00 "), std::string_view::npos);
  }
  // Without this the loop above would also pass if run.sh were missing from the zip or zipinfo had
  // printed nothing.
  EXPECT_NE(info.find(" run.sh\n"), std::string::npos);
  EXPECT_NE(run("unzip -tq " + (t / "out.zip").string()).find("No errors detected"), std::string::npos);
  // The file whose name is not UTF-8 is read by its raw name: its bytes, not another file's.
  TempDir x;
  zips::Fd fd(open((t / "out.zip").c_str(), O_RDONLY));
  auto u = zips::unpack_from(fd.get(), x / "back", zips::IMPORT_LIMITS);
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(read_file(x / "back" / "caf\xEF\xBF\xBD.txt"), "latin-1 name");
  EXPECT_EQ(read_file(x / "back/sub/inner.log"), "re-included");
  // Compares all of the content, so a piece of the stream lost, repeated or joined in the wrong
  // order would show up.
  EXPECT_EQ(read_file(x / "back/big.txt"), big);
  auto s = p->summary("out.zip");
  EXPECT_EQ(s.at("files"), p->files.size());
  EXPECT_EQ(s.at("left_out").dump(),
            R"({"folders":["Node_Modules"],"gitignored":5,"links":1,"other":3,"secrets":[".env"]})");
  EXPECT_EQ(s.at("size"), fs::file_size(t / "out.zip"));
}

// Measures an uncapped pack first, then uses its size as the cap: exactly that size must pass and
// one byte less must fail. This depends on two packs of an unchanged folder having the same size.
TEST(Export, TheCapIsExact) {
  TempDir t;
  auto root = t.path() / "proj";
  write_file(root / "a.txt", std::string(5000, 'a'));
  std::string noise;
  std::mt19937 gen(7);
  // Random bytes hardly compress, so noise.bin takes about 20000 bytes in the zip, while the 5000
  // equal letters of a.txt shrink to very little.
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>(gen() & 0xFF);
  write_file(root / "noise.bin", noise);
  auto full = zips::pack(root, "proj", false, zips::EXPORT_LIMIT, t.path());
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->deploy_md, "generated");
  // The generated guide is added after the folder's own files.
  EXPECT_EQ(full->files, (std::vector<std::string>{"a.txt", "noise.bin", "DEPLOY.md"}));
  auto size = full->size;
  auto exact = zips::pack(root, "proj", false, size, t.path());
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->size, size);
  auto over = zips::pack(root, "proj", false, size - 1, t.path());
  ASSERT_FALSE(over);
  // The cap is shown in whole megabytes, so a limit of some 20 KB reads as 0 MB. Missing by a
  // single byte is noticed only when the zip's closing records are written, hence the place it
  // names.
  EXPECT_EQ(over.error().message(),
            "the zip would be over 0 MB (at the end of the zip): leave out large files, or ask for it without git's "
            "history");
  // At 6000 bytes the compressed a.txt fits and noise.bin does not, so the error must name the
  // entry being written.
  auto mid = zips::pack(root, "proj", false, 6000, t.path());
  ASSERT_FALSE(mid);
  EXPECT_NE(mid.error().message().find("(at noise.bin)"), std::string::npos) << mid.error().message();
  // Only the two packs that succeeded left their temporary zips, and they are gone with them.
  full = std::unexpected(client_calls::failed(""));
  exact = std::unexpected(client_calls::failed(""));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(t.path())) left.push_back(e.path().filename().string());
  // The same folder was passed to pack for its temporary zips, so anything besides proj would be a
  // leftover, from the two failed packs as well.
  EXPECT_EQ(left, std::vector<std::string>{"proj"});
}

TEST(Export, GitFilesOnlyOnRequestWithoutHooksOrConfig) {
  TempDir t;
  auto root = t.path() / "proj";
  write_file(root / "a.txt", "a");
  // A nested .git folder, in any letter case, stays out even when the history is asked for; only
  // the top one is wanted.
  write_file(root / "sub/.GIT/x", "never");
  // A guide deeper in the tree does not count as the project's own, so one is still generated.
  write_file(root / "sub/deploy.md", "not the top one");
  ASSERT_EQ(system((git_env() + "git init -q " + root.string()).c_str()), 0);
  auto p = zips::pack(root, "proj", true, zips::EXPORT_LIMIT, t.path());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->deploy_md, "generated");
  EXPECT_TRUE(std::find(p->files.begin(), p->files.end(), ".git/HEAD") != p->files.end());
  for (const auto& f : p->files) {
    EXPECT_FALSE(f.starts_with(".git/hooks")) << f;
    EXPECT_NE(f, ".git/config");
    EXPECT_FALSE(f.starts_with("sub/.GIT")) << f;
  }
  EXPECT_GE(p->left_out.other, 2u);  // hooks and config
  auto without = zips::pack(root, "proj", false, zips::EXPORT_LIMIT, t.path());
  ASSERT_TRUE(without);
  for (const auto& f : without->files) EXPECT_FALSE(f.starts_with(".git/")) << f;
}

TEST(Export, NoLinkIsFollowedWhenAFileIsOpened) {
  TempDir t;
  write_file(t / "outside/secret.txt", "outside");
  write_file(t / "proj/sub/a.txt", "inside");
  zips::Fd root(open((t / "proj").c_str(), O_RDONLY | O_DIRECTORY));
  // Shows first that an ordinary path opens. Without this, the refusals below could come from a
  // wrong root or path.
  zips::Fd ok(zips::open_below(root.get(), "sub/a.txt", O_RDONLY));
  EXPECT_TRUE(ok);
  // A file swapped for a link, and a folder swapped for a link, after the walk saw them.
  fs::remove(t / "proj/sub/a.txt");
  fs::create_symlink(t / "outside/secret.txt", t / "proj/sub/a.txt");
  // Here the last part of the path is the link.
  EXPECT_FALSE(zips::Fd(zips::open_below(root.get(), "sub/a.txt", O_RDONLY)));
  fs::remove_all(t / "proj/sub");
  fs::create_symlink(t / "outside", t / "proj/sub");
  // Here the link is a folder in the middle of the path. secret.txt does exist behind it, so the
  // refusal comes from the link and not from a missing file.
  EXPECT_FALSE(zips::Fd(zips::open_below(root.get(), "sub/secret.txt", O_RDONLY)));
}

TEST(Export, CopyIntoKeepsModesAndItsCap) {
  TempDir t;
  auto root = t.path() / "proj";
  write_file(root / "a/b.txt", "12345");
  write_file(root / "run.sh", "#!");
  // The copy does not keep 0700 as it is: an executable file becomes 0755, the same reduction the
  // zip applies.
  fs::permissions(root / "run.sh", fs::perms(0700));
  write_file(root / ".env", "X=1");
  auto c = zips::copy_into(root, t / "copy", 1 << 20);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->files, (std::vector<std::string>{"a/b.txt", "run.sh"}));
  EXPECT_EQ(c->left_out.secrets, std::vector<std::string>{".env"});
  EXPECT_EQ(read_file(t / "copy/a/b.txt"), "12345");
  EXPECT_EQ(fs::status(t / "copy/run.sh").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_FALSE(fs::exists(t / "copy/.env"));
  // This file alone is one byte over the cap, before the small ones are added.
  write_file(root / "big.bin", std::string((1 << 20) + 1, 'x'));
  auto over = zips::copy_into(root, t / "copy2", 1 << 20);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "the folder's files are over 1 MB: too much to copy");
}

// Shows the order of the steps. "...zip" loses its .zip ending, the two dots left are trimmed, and
// the empty result falls back to "project". The ending is recognised as .zip or .ZIP but not as
// .Zip, so Report.Zip stays whole. Slashes and colons become dashes, and letters beyond ASCII are
// kept.
TEST(Export, SafeStems) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"  My App.zip  ", "My App"}, {"...zip", "project"}, {"Report.Zip", "Report.Zip"},
               {"a/b:c", "a-b-c"},         {"Ünïcödé 名前.ZIP", "Ünïcödé 名前"}, {"", "project"},
               {"-.x.-", "x"}};
  for (const auto& c : cases) EXPECT_EQ(zips::safe_stem(c.in), c.out) << c.in;
  EXPECT_EQ(zips::zip_name("My App"), "My App.zip");
  // A stem is cut at 80 characters.
  EXPECT_EQ(zips::safe_stem(std::string(100, 'a')), std::string(80, 'a'));
}

TEST(Export, AnEntryOverFourGiBIsWrittenAndReadAsZip64) {
  TempDir t;
  auto root = t.path() / "proj";
  fs::create_directories(root);
  // This is 4294967306, just past the 4294967295 that a 32-bit size field can hold, so the entry
  // needs the Zip64 fields.
  std::uint64_t size = (4ULL << 30) + 10;
  {
    zips::Fd f(open((root / "zeros.bin").c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(ftruncate(f.get(), static_cast<off_t>(size)), 0);  // sparse: no disk used
    // A marker in the last three bytes shows that the far end of the file was really read and
    // written; the rest reads as zeros.
    ASSERT_EQ(pwrite(f.get(), "end", 3, static_cast<off_t>(size - 3)), 3);
  }
  auto p = zips::pack(root, "proj", false, zips::EXPORT_LIMIT, t.path());
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE(p->zip.persist(t / "big.zip"));
  EXPECT_NE(run("zipinfo " + (t / "big.zip").string()).find(std::to_string(size)), std::string::npos);
  zips::Fd fd(open((t / "big.zip").c_str(), O_RDONLY));
  auto reader = zips::ZipReader::open(fd.get());
  ASSERT_TRUE(reader) << reader.error();
  auto e = (*reader)->next();
  // Two layers are checked: that the read succeeded, and that it produced an entry and not the end
  // of the archive.
  ASSERT_TRUE(e && *e);
  EXPECT_EQ((*e)->name, "zeros.bin");
  EXPECT_EQ((*e)->size, size);
  // The reader checks the CRC at the entry's end: all of it read is all of it right.
  std::uint64_t seen = 0;
  std::string tail;
  while (true) {
    auto chunk = (*reader)->data();
    ASSERT_TRUE(chunk) << chunk.error();
    // An empty chunk marks the end of the entry; a read error arrives as a failed result instead.
    if (chunk->empty()) break;
    seen += chunk->size();
    // Keeps the last three bytes even when they are split between chunks. With a tail of "xe" and
    // a chunk "nd" the total is 4, so substr starts at 1 and leaves "end". Under three bytes in
    // total, it starts at 0 and keeps everything.
    tail = (tail + std::string(*chunk)).substr(tail.size() + chunk->size() >= 3 ? tail.size() + chunk->size() - 3 : 0);
  }
  EXPECT_EQ(seen, size);
  EXPECT_EQ(tail, "end");
}

TEST(Export, AFileThatShrinksWhilePackedFailsTheExport) {
  TempDir t;
  write_file(t / "short.txt", "only a few bytes");
  zips::Fd out(open((t / "out.zip").c_str(), O_RDWR | O_CREAT, 0600));
  zips::ZipWriter zw(out.get(), zips::EXPORT_LIMIT);
  auto src = std::make_shared<zips::Fd>(open((t / "short.txt").c_str(), O_RDONLY));
  // The declared size is 5000 but the file holds 16 bytes, which is what the writer meets when a
  // file shrinks after its size was taken.
  auto added = zw.add_file(src, 5000, "short.txt", 0644);
  // The shortage may be reported by add_file or only by finish, so the test accepts the error from
  // either one.
  auto done = added ? zw.finish() : added;
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().at, "short.txt");
  EXPECT_EQ(done.error().text, "the file changed while it was packed");
}
