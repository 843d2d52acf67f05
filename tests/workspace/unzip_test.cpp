/*
 * Builds zips in memory, saves them as in.zip in a temporary folder and unpacks them through
 * zips::unpack_from, checking the message, the kind of outcome and the files on disk. The unzip
 * helper does the saving and opening, and only_the_archive then proves that a failure left nothing
 * behind. Further tests call the steps around unpacking directly: making a staging folder, placing
 * it, judging a destination and choosing a default one. Two sets of limits matter: TOOL has a
 * ratio test, and zips::IMPORT_LIMITS has none.
 */
#include "workspace/unzip.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/outcome_print.hpp"
#include "support/support.hpp"
#include "workspace/builders.hpp"
#include "workspace/walk.hpp"

namespace fs = std::filesystem;
using test_archives::ZipItem;
using testing_support::read_file;
using testing_support::TempDir;
using zips::Limits;

namespace {

// In order: ratio test on, ratio 100, at most 100000 entries, 4 GiB in all and 4 GiB for one file.
constexpr Limits TOOL{true, 100, 100000, 4294967296ULL, 4294967296ULL};

// The unpacker gets an open descriptor and never the path, and fd stays in scope until the call
// has returned. Callers put dest in the same temporary folder as in.zip, so leftovers show up in
// one listing.
std::expected<zips::Unpacked, client_calls::Outcome> unzip(const TempDir& t, const std::string& bytes,
                                                           const fs::path& dest, const Limits& limits) {
  test_archives::write(t / "in.zip", bytes);
  zips::Fd fd(open((t / "in.zip").c_str(), O_RDONLY));
  return zips::unpack_from(fd.get(), dest, limits);
}

// Only the archive is left: no destination, no staging folder, nothing else.
void only_the_archive(const TempDir& t) {
  // One name is expected, so the order of iteration does not matter and nothing is sorted.
  std::vector<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(t.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"in.zip"});
}

// Deflate shrinks a run of zeros by about 1000 to 1, far past the allowed 100.
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

}  // namespace

TEST(Unzip, HostileZipsAreRefusedBeforeAnythingIsWritten) {
  // One character over the limit of 500. The message shows only the first 60 and an ellipsis, so a
  // huge name cannot flood it.
  std::string long_name(501, 'n');
  struct Case {
    const char* what;
    // The octal modes carry the Unix file type in their upper bits: 0120000 is a link, 0140000 a
    // socket and 0060000 a block device. flags = 1 sets the bit that marks an entry as encrypted.
    // declared_size makes the header state a size that the data does not have.
    std::vector<ZipItem> items;
    // In the per file case one byte claims to be 6 MiB and is refused on that claim. In the total
    // case two claims of 4 MiB each pass the 5 MiB for a file but add up to 8, over the 6 allowed;
    // the ratio test is off there, so that the total is what gets tested.
    Limits limits;
    // For the lying header the fault shows only during decompression, when 5000 bytes come out
    // where 10 were declared. The message gives the import limits in MB.
    std::string message;
  } cases[] = {
      {"slip", {{.name = "ok.txt", .data = "x"}, {.name = "a/../../evil.txt", .data = "x"}}, zips::IMPORT_LIMITS,
       "refused: a/../../evil.txt: a path out of the folder ('..')"},
      {"absolute", {{.name = "/tmp/evil.txt", .data = "x"}}, zips::IMPORT_LIMITS,
       "refused: /tmp/evil.txt: an absolute path"},
      {"drive", {{.name = "C:/evil.txt", .data = "x"}}, zips::IMPORT_LIMITS, "refused: C:/evil.txt: an absolute path"},
      {"backslash", {{.name = "a/..\\evil.txt", .data = "x"}}, zips::IMPORT_LIMITS,
       "refused: a/..\\evil.txt: a name with a backslash or a NUL"},
      // A name with backslashes alone is a Windows path to the reader.
      {"windows slip", {{.name = "..\\evil.txt", .data = "x"}}, zips::IMPORT_LIMITS,
       "refused: ../evil.txt: a path out of the folder ('..')"},
      {"link", {{.name = "ln", .data = "/etc/passwd", .mode = 0120777}}, zips::IMPORT_LIMITS,
       "refused: ln is a link (links are never extracted)"},
      {"link bits", {{.name = "ln2", .data = "../x", .mode = 0120000 | 0644}}, zips::IMPORT_LIMITS,
       "refused: ln2 is a link (links are never extracted)"},
      {"socket", {{.name = "sock", .data = "", .mode = 0140644}}, zips::IMPORT_LIMITS,
       "refused: sock is a device or another special file"},
      {"device", {{.name = "dev", .data = "", .mode = 0060644}}, zips::IMPORT_LIMITS,
       "refused: dev is a device or another special file"},
      {"encrypted", {{.name = "secret.txt", .data = "x", .flags = 1}}, zips::IMPORT_LIMITS,
       "refused: secret.txt is encrypted"},
      {"case twins", {{.name = "A.txt", .data = "1"}, {.name = "a.txt", .data = "2"}}, zips::IMPORT_LIMITS,
       "refused: two entries for a.txt"},
      {"file and folder", {{.name = "a", .data = "1"}, {.name = "a/b", .data = "2"}}, zips::IMPORT_LIMITS,
       "refused: a is a file and a folder"},
      {"ratio bomb", {{.name = "bomb.bin", .data = zeros(2 << 20)}}, TOOL,
       "refused: bomb.bin decompresses to over 100 times its size (a zip bomb, or not an archive to extract here)"},
      {"entries", {{.name = "1", .data = ""}, {.name = "2", .data = ""}, {.name = "3", .data = ""}, {.name = "4", .data = ""}},
       Limits{true, 100, 3, 1 << 30, 1 << 30}, "the zip has 4 entries; at most 3 are extracted"},
      {"per file", {{.name = "big.bin", .data = "x", .declared_size = 6u << 20}},
       Limits{true, 100, 10, 5u << 20, 5u << 20}, "refused: big.bin would be 6 MB; at most 5 MB a file"},
      {"total", {{.name = "a", .data = "x", .declared_size = 4u << 20}, {.name = "b", .data = "x", .declared_size = 4u << 20}},
       Limits{false, 0, 10, 6u << 20, 5u << 20}, "the zip would extract to 8 MB; at most 6 MB"},
      {"lying header", {{.name = "ok.txt", .data = "fine"}, {.name = "lie.txt", .data = std::string(5000, 'z'), .declared_size = 10}},
       zips::IMPORT_LIMITS,
       "refused: lie.txt extracts to more than the zip says, or over the limit (4096 MB a file, 8192 MB in all)"},
      {"long name", {{.name = long_name, .data = "x"}}, zips::IMPORT_LIMITS,
       "refused: " + std::string(60, 'n') + "…: a path over 500 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    auto r = unzip(t, test_archives::zip(c.items), t / "dest", c.limits);
    ASSERT_FALSE(r) << "extracted";
    EXPECT_EQ(r.error().message(), c.message);
    // A rule was broken, so the outcome is refused; input that is no zip at all gives failed, as
    // the next test shows.
    EXPECT_EQ(r.error().kind(), client_calls::Outcome::Kind::refused);
    only_the_archive(t);
  }
}

TEST(Unzip, NotAZipFails) {
  TempDir t;
  auto r = unzip(t, "just text, no zip", t / "dest", zips::IMPORT_LIMITS);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), client_calls::Outcome::Kind::failed);
  // Only the start is compared, since the rest is the reason for the failed read.
  EXPECT_TRUE(r.error().message().starts_with("not a .zip that can be read: ")) << r.error().message();
  only_the_archive(t);
}

TEST(Unzip, ATopFolderIsStrippedAndLeftBehindNamesAreCounted) {
  TempDir t;
  // __MACOSX is a second folder at the root, yet proj still counts as the top folder, because
  // names that are left behind have no say in that. c.txt is stored without compression, so both
  // ways of holding data are read.
  auto r = unzip(t,
                 test_archives::zip({{.name = "proj/", .data = "", .mode = 040755},
                                     {.name = "proj/a.txt", .data = "alpha"},
                                     {.name = "proj/b/c.txt", .data = "gamma", .deflate = false},
                                     {.name = "proj/run.sh", .data = "#!/bin/sh\n", .mode = 0100755},
                                     {.name = "__MACOSX/proj/._a.txt", .data = "junk"},
                                     {.name = "proj/.DS_Store", .data = "junk"},
                                     {.name = "proj/.git/hooks/pre-commit", .data = "rm -rf ~"},
                                     {.name = "proj/.git/HEAD", .data = "ref: refs/heads/main\n"}}),
                 t / "dest", zips::IMPORT_LIMITS);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->top_folder, "proj");
  EXPECT_EQ(read_file(t / "dest/a.txt"), "alpha");
  EXPECT_EQ(read_file(t / "dest/b/c.txt"), "gamma");
  EXPECT_FALSE(fs::exists(t / "dest/.git"));
  EXPECT_FALSE(fs::exists(t / "dest/.DS_Store"));
  EXPECT_EQ(fs::status(t / "dest/run.sh").permissions() & fs::perms::all, fs::perms(0755));
  // This entry gives no mode of its own in the list above and is expected with 0644, while the
  // executable run.sh gets 0755.
  EXPECT_EQ(fs::status(t / "dest/a.txt").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(r->files, 3u);
  // Only what was written counts: alpha and gamma have 5 bytes each and the script line has 10
  // with its newline, which gives the 20 in the summary.
  EXPECT_EQ(r->bytes, 5u + 5u + 10u);
  auto s = r->summary("dest");
  // The whole text is compared, so a renamed key or a changed order breaks the test. Skipped names
  // keep their order and full path from the archive.
  EXPECT_EQ(s.dump(),
            R"({"bytes":20,"files":3,"folder":"dest","skipped":["__MACOSX/proj/._a.txt","proj/.DS_Store","proj/.git/hooks/pre-commit","proj/.git/HEAD"],"skipped_count":4,"top_folder":"proj"})");
}

TEST(Unzip, ARootFileKeepsTheTopFolder) {
  TempDir t;
  auto r = unzip(t, test_archives::zip({{.name = "proj/a.txt", .data = "a"}, {.name = "x.txt", .data = "x"}}),
                 t / "dest", zips::IMPORT_LIMITS);
  ASSERT_TRUE(r) << r.error().message();
  // x.txt lies at the root beside proj, so there is no single top folder. Nothing is stripped, and
  // a.txt stays under proj.
  EXPECT_EQ(r->top_folder, std::nullopt);
  EXPECT_EQ(read_file(t / "dest/proj/a.txt"), "a");
}

TEST(Unzip, TheImportHasNoRatioTestAndReplacesAnEmptyFolder) {
  TempDir t;
  fs::create_directory(t / "dest");
  auto r = unzip(t, test_archives::zip({{.name = "bomb.bin", .data = zeros(2 << 20)}, {.name = "B.txt", .data = "b"}}),
                 t / "dest", zips::IMPORT_LIMITS);
  ASSERT_TRUE(r) << r.error().message();
  // The same 2 MiB of zeros is refused under TOOL, so it is the limits passed in that decide here.
  // The destination was there before as an empty folder, which is no obstacle.
  EXPECT_EQ(fs::file_size(t / "dest/bomb.bin"), 2u << 20);
  // Two folder entries of one name are not twins.
  auto twice = unzip(t, test_archives::zip({{.name = "d/", .data = "", .mode = 040755}, {.name = "D/", .data = "", .mode = 040755}}),
                     t / "dest2", zips::IMPORT_LIMITS);
  // d/ and D/ differ only in case, which is refused for files such as A.txt and a.txt.
  EXPECT_TRUE(twice) << twice.error().message();
}

TEST(Unzip, DosAttributesGiveModes) {
  TempDir t;
  // Host 0 means the entry was made under DOS and has DOS attributes in place of a Unix mode. 0x21
  // is read-only plus archive, 0x10 is a folder. The read-only bit is not carried over: ro.txt is
  // expected with 0644, which its owner can write.
  auto r = unzip(t,
                 test_archives::zip({{.name = "ro.txt", .data = "r", .host = 0, .dos_attrs = 0x21},
                                     {.name = "dir/", .data = "", .host = 0, .dos_attrs = 0x10}}),
                 t / "dest", zips::IMPORT_LIMITS);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(fs::is_directory(t / "dest/dir"));
  EXPECT_EQ(fs::status(t / "dest/ro.txt").permissions() & fs::perms::all, fs::perms(0644));
}

TEST(Unzip, PlacementRefusesWhatAppearedMeanwhile) {
  TempDir t;
  // Stands for something that took the name between the check of the destination and the final
  // move.
  testing_support::write_file(t / "dest", "a file");
  auto staging = zips::staging_for(t / "dest");
  ASSERT_TRUE(staging);
  // Only the owner may look into the staging folder while it is being filled.
  EXPECT_EQ(fs::status(*staging).permissions() & fs::perms::all, fs::perms(0700));
  // The last step has to look again and must not overwrite: the earlier approval of a destination
  // does not hold once another file has its name.
  auto placed = zips::place(*staging, t / "dest");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().message(), (t / "dest").string() + ": already exists");
}

TEST(Unzip, DestinationRules) {
  TempDir t;
  fs::create_directories(t / "home/full");
  testing_support::write_file(t / "home/full/x", "x");
  testing_support::write_file(t / "home/file", "x");
  // The link points to a folder that is not empty, but the expected message calls it a link, so
  // the path itself is judged and not its target.
  fs::create_symlink(t / "home/full", t / "home/ln");
  fs::create_directories(t / "home/empty");
  // A folder inside the temporary one plays the home folder, so the real one is not touched and
  // the rules for it can be tested.
  std::optional<fs::path> home = t / "home";
  struct Case {
    // Some paths are judged by their text alone: '..' is refused even where the result would be
    // harmless, and .GIT counts as a git folder in any case, though neither path exists. A slash
    // at the end does not hide the home folder.
    fs::path dest;
    std::string message;  // empty: accepted
  } cases[] = {
      {"relative/dir", "choose a folder by its full path"},
      {t / "home/../x", (t / "home/../x").string() + ": a path with '..'"},
      {t / "home/.GIT/x", "not inside a git folder"},
      {"/", "Choose a new folder for the project, not your whole disk or home folder."},
      {t / "home", "Choose a new folder for the project, not your whole disk or home folder."},
      {t / "home/", "Choose a new folder for the project, not your whole disk or home folder."},
      {t / "home/full", (t / "home/full").string() + " is not empty: choose a new folder or an empty one"},
      {t / "home/file", (t / "home/file").string() + ": a file already has that name"},
      {t / "home/ln", (t / "home/ln").string() + ": a link; choose a new folder"},
      {t / "home/empty", ""},
      {t / "home/new", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest.string());
    auto r = zips::check_dest(c.dest, home);
    // A missing folder and an empty one are both accepted; error() is read only when the check
    // failed, as the streamed text is evaluated only then.
    if (c.message.empty()) EXPECT_TRUE(r) << r.error().message();
    else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
}

TEST(Unzip, DefaultDestinationTakesTheNextFreeName) {
  TempDir t;
  // The blanks around the name and the .zip are dropped, while the blank inside My App stays.
  EXPECT_EQ(zips::default_dest(t.path(), " My App.zip "), t / "Pellora/My App");
  fs::create_directories(t / "Pellora/My App");
  EXPECT_EQ(zips::default_dest(t.path(), "My App.zip"), t / "Pellora/My App");  // empty: usable
  testing_support::write_file(t / "Pellora/My App/x", "x");
  // Once the folder holds a file it is taken, and the next name gets -2; there is no -1.
  EXPECT_EQ(zips::default_dest(t.path(), "My App.zip"), t / "Pellora/My App-2");
}
