/*
 * Builds small tars in memory, compresses them, writes them into a fresh temporary folder and
 * unpacks them through archives::unpack_tar, then compares the error text and what is left on
 * disk. Many tests loop over COMPRESSIONS, so that plain, gzip, bzip2 and xz input have to give
 * the same answer unless the test itself branches. After a failure the folder must hold just what
 * the test put there, which catches a leftover destination or staging folder. Limits come either
 * from the environment through archives::limits, set for one scope with EnvAs, or from a
 * zips::Limits written out in the test.
 */
#include "workspace/tars.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/outcome_print.hpp"
#include "workspace/archive_tool.hpp"
#include "support/support.hpp"
#include "workspace/builders.hpp"

namespace fs = std::filesystem;
using test_archives::TarItem;
using testing_support::read_file;
using testing_support::write_file;
using testing_support::TempDir;

namespace {

// The empty string means no compression. The same text goes to test_archives::compress and to
// kind_for, so an entry added here must be known to both.
const std::vector<std::string> COMPRESSIONS = {"", "gz", "bz2", "xz"};

// Anything but the three texts compared here gives the plain tar kind, the empty string included.
// A new compression without a branch here would be handed to the reader as an uncompressed tar.
archives::Kind kind_for(const std::string& how) {
  if (how == "gz") return archives::tar_gz;
  if (how == "bz2") return archives::tar_bz2;
  if (how == "xz") return archives::tar_xz;
  return archives::tar;
}

// Sets an environment variable for one scope.
class EnvAs {
 public:
  // The name is kept as a bare pointer, so it must outlive the object; the string literals passed
  // here do. The old value is copied into a string before setenv runs, because setenv may
  // invalidate the pointer that getenv gave.
  EnvAs(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    // The 1 lets setenv overwrite a value that is already there; with 0 the test would run under
    // the caller's own setting.
    setenv(name, value, 1);
  }
  // Objects in one scope are destroyed in reverse order, so two for the same name would still end
  // with the outermost value back in place.
  ~EnvAs() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  // No value means the variable was not set at all, which is not the same as set to an empty text:
  // the destructor removes it in the first case and writes the empty text back in the second.
  std::optional<std::string> old_;
};

// Lists folders as well as files, by their path relative to dir, so src/b.txt gives both src and
// src/b.txt. The sort is needed because directory iteration has no set order and callers compare
// whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(Tar, KindsAndSizeTexts) {
  using archives::kind_of;
  // The number is the length of the suffix that matched: .TAR.GZ has 7 characters, so cutting them
  // off leaves report. Upper and lower case count as the same.
  EXPECT_EQ(kind_of("report.TAR.GZ"), (std::pair{archives::tar_gz, std::size_t{7}}));
  EXPECT_EQ(kind_of("x.tbz2"), (std::pair{archives::tar_bz2, std::size_t{5}}));
  EXPECT_EQ(kind_of("x.tbz")->first, archives::tar_bz2);
  EXPECT_EQ(kind_of("x.txz")->first, archives::tar_xz);
  EXPECT_EQ(kind_of("x.tar.xz")->first, archives::tar_xz);
  EXPECT_EQ(kind_of("x.Zip")->first, archives::zip);
  // A suffix with no name before it is not taken as an archive, and neither is .gz without .tar in
  // front: that is one compressed file, not a tar.
  EXPECT_EQ(kind_of(".tar"), std::nullopt);
  EXPECT_EQ(kind_of(".tar.gz"), std::nullopt);
  EXPECT_EQ(kind_of("a.gz"), std::nullopt);

  struct Case {
    const char* text;
    // No value means the text is refused. Units step by 1024, so 4G is 4 * 2^30 = 4294967296. Two
    // cases overflow 64 bits in different ways: 18446744073709551616 is 2^64 as plain digits,
    // while 16777216T has digits that fit and reaches 2^24 * 2^40 = 2^64 only when the unit is
    // applied.
    std::optional<std::uint64_t> value;
  } cases[] = {{"4G", 4294967296ULL}, {" 4 GiB ", 4294967296ULL}, {"4gb", 4294967296ULL},
               {"4294967296", 4294967296ULL}, {"512m", 536870912ULL}, {"1T", 1099511627776ULL},
               {"+7", 7}, {"1.5G", std::nullopt}, {"-1", std::nullopt}, {"0", std::nullopt},
               {"KB", std::nullopt}, {"B", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
               {"18446744073709551616", std::nullopt}, {"16777216T", std::nullopt}, {"lots", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(archives::size_text(c.text), c.value) << c.text;

  {
    // One variable sets two limits: 2g is 2 * 2^30 = 2147483648, expected for the total and for a
    // single file alike. The ratio stays on at 100.
    EnvAs bytes("PELLORA_EXTRACT_MAX_BYTES", "2g");
    EnvAs entries("PELLORA_EXTRACT_MAX_ENTRIES", "3");
    auto l = archives::limits();
    EXPECT_EQ(l.max_bytes, 2147483648ULL);
    EXPECT_EQ(l.per_file, 2147483648ULL);
    EXPECT_EQ(l.max_entries, 3u);
    EXPECT_TRUE(l.ratio_on);
    EXPECT_EQ(l.ratio, 100u);
  }
  // A text that size_text turns down leaves the 4 GiB default in force; it neither fails nor gives
  // a limit of 0.
  for (const char* v : {"lots", "0"}) {
    EnvAs bytes("PELLORA_EXTRACT_MAX_BYTES", v);
    EXPECT_EQ(archives::limits().max_bytes, 4294967296ULL) << v;
  }
}

// A single bad entry refuses the whole archive: ok.txt and t.txt are harmless by themselves, yet
// they must not be on disk afterwards either.
TEST(Tar, HostileTarsAreRefusedInEveryCompression) {
  struct Case {
    const char* what;
    // In a tar header type '1' is a hard link, '2' a symbolic link, '3' a character device and '6'
    // a fifo. Links are refused wherever they point, so a target inside the archive such as t.txt
    // fares no better than /etc.
    std::vector<TarItem> items;
    // Compared in full. Bytes that are not UTF-8 are shown replaced: \xE9 becomes U+FFFD, the
    // three bytes EF BF BD. For names that differ only in case, the later of the two is the one
    // named.
    std::string message;
  } cases[] = {
      {"slip", {{.name = "ok.txt", .data = "x"}, {.name = "../evil.txt", .data = "x"}},
       "refused: ../evil.txt: a path out of the folder ('..')"},
      {"absolute", {{.name = "/tmp/evil.txt", .data = "x"}}, "refused: /tmp/evil.txt: an absolute path"},
      {"backslash", {{.name = "a\\..\\..\\evil", .data = "x"}}, "refused: a\\..\\..\\evil: a name with a backslash or a NUL"},
      {"link out", {{.name = "a", .type = '2', .link = "/etc"}, {.name = "a/passwd", .data = "x"}},
       "refused: a is a link (links are never extracted)"},
      {"link in", {{.name = "t.txt", .data = "x"}, {.name = "b", .type = '2', .link = "t.txt"}},
       "refused: b is a link (links are never extracted)"},
      {"hard link out", {{.name = "h", .type = '1', .link = "/etc/passwd"}},
       "refused: h is a link (links are never extracted)"},
      {"hard link in", {{.name = "t.txt", .data = "x"}, {.name = "h", .type = '1', .link = "t.txt"}},
       "refused: h is a link (links are never extracted)"},
      {"fifo", {{.name = "p", .type = '6'}}, "refused: p is a device or another special file"},
      {"device", {{.name = "d", .type = '3'}}, "refused: d is a device or another special file"},
      // A GNU sparse file whose map is empty: the reader gives it as a plain file.
      {"sparse, no map", {{.name = "ok.txt", .data = "x"}, {.name = "s", .data = "holes", .type = 'S'}},
       "refused: s is a device or another special file"},
      {"link named in latin-1", {{.name = "l\xE9", .type = '2', .link = "x"}},
       "refused: l\xEF\xBF\xBD is a link (links are never extracted)"},
      {"case twins", {{.name = "A.txt", .data = "1"}, {.name = "a.txt", .data = "2"}}, "refused: two entries for a.txt"},
      {"file and folder", {{.name = "a", .data = "1"}, {.name = "a/b", .data = "2"}}, "refused: a is a file and a folder"},
  };
  for (const auto& how : COMPRESSIONS) {
    for (const auto& c : cases) {
      // The same lines run for 13 cases in 4 compressions, so the trace is what tells which of the
      // 52 runs failed.
      SCOPED_TRACE(std::string(c.what) + " " + how);
      TempDir t;
      test_archives::write(t / "in.tar", test_archives::compress(test_archives::tar(c.items), how));
      auto r = archives::unpack_tar(t / "in.tar", kind_for(how), t / "dest", archives::limits());
      // ASSERT and not EXPECT, because it leaves the test if the extraction succeeded: calling
      // error() on an expected that holds a value is undefined behaviour.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.message);
      // The listing starts at the parent of dest, so it also shows a staging folder that was left
      // beside the destination.
      EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"in.tar"});
    }
  }
}

TEST(Tar, LimitsOfEntriesSizesAndRatio) {
  EnvAs entries("PELLORA_EXTRACT_MAX_ENTRIES", "3");
  for (const auto& how : COMPRESSIONS) {
    SCOPED_TRACE(how);
    TempDir t;
    auto run = [&](const std::vector<TarItem>& items, const zips::Limits& l) {
      test_archives::write(t / "in.tar", test_archives::compress(test_archives::tar(items), how));
      return archives::unpack_tar(t / "in.tar", kind_for(how), t / "dest", l);
    };
    // The fourth entry has a name that extraction leaves behind, yet it counts: the cap is on the
    // entries of the archive, not on the files written.
    auto four = run({{.name = "1"}, {.name = "2"}, {.name = "3"}, {.name = "__MACOSX/x"}}, archives::limits());
    ASSERT_FALSE(four);
    EXPECT_EQ(four.error().message(), "the archive has over 3 entries; at most 3 are extracted");
    // The fields are ratio on, ratio, entries, total bytes and bytes a file. 6 << 20 is 6 MiB,
    // within the total of 20 MiB but over the 5 MiB for one file. One repeated letter also shrinks
    // far beyond 100 to 1, so the expected text shows that the size in the header is judged before
    // the ratio is.
    auto big = run({{.name = "big.bin", .data = std::string(6 << 20, 'a')}}, zips::Limits{true, 100, 400, 20 << 20, 5 << 20});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "refused: big.bin would be 6 MB; at most 5 MB a file");
    // A header that says more than the archive holds.
    std::string cut = test_archives::tar({{.name = "lie.txt", .data = "short", .declared_size = 100000}});
    // The first 1024 bytes are the 512-byte header and the one block that holds the 5 bytes of
    // data. The header promises 100000 bytes, so the input ends while the reader still waits for
    // more.
    test_archives::write(t / "in.tar", test_archives::compress(cut.substr(0, 1024), how));
    auto lie = archives::unpack_tar(t / "in.tar", kind_for(how), t / "dest", archives::limits());
    ASSERT_FALSE(lie);
    EXPECT_TRUE(lie.error().message().starts_with("not an archive that can be read: ")) << lie.error().message();
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"in.tar"});
  }
}

// The ratio compares the archive's size with what it decompresses to. A plain tar has nothing to
// decompress, so the same 2 MiB stream that is refused in three compressions extracts there.
TEST(Tar, ARatioBombIsRefusedCompressedButNotPlain) {
  std::string stream = test_archives::tar({{.name = "zeros.bin", .data = std::string(2 << 20, '\0')}});
  for (const auto& how : COMPRESSIONS) {
    SCOPED_TRACE(how);
    TempDir t;
    // In the padding below, std::min keeps the unsigned subtraction from wrapping when the gzip is
    // already over 10240 bytes; then nothing is added.
    std::string bytes = test_archives::compress(stream, how);
    // Padded to 10 KiB: the ratio cap is raised to 1 MiB, still below the 2 MiB stream.
    if (how == "gz") bytes.append(10240 - std::min<std::size_t>(bytes.size(), 10240), '\0');
    test_archives::write(t / "in.tar", bytes);
    auto r = archives::unpack_tar(t / "in.tar", kind_for(how), t / "dest", archives::limits());
    if (how.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(fs::file_size(t / "dest/zeros.bin"), 2u << 20);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(),
                "refused: the archive decompresses to over 100 times its size (a zip bomb, or not an archive to "
                "extract here)");
      EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"in.tar"});
    }
  }
}

TEST(Tar, ExtractsWithTopFolderLongNamesAndModes) {
  // The name field of a tar header holds 100 characters, and the last part of this path alone has
  // 154, so the header's prefix field cannot take up the rest. The archive must carry the name
  // another way, and it has to come back whole.
  std::string long_name = "proj/" + std::string(150, 'l') + ".txt";
  for (const auto& how : COMPRESSIONS) {
    SCOPED_TRACE(how);
    TempDir t;
    test_archives::write(t / "in.tar", test_archives::compress(test_archives::tar({
                                                                   {.name = "proj/", .type = '5', .mode = 0755},
                                                                   {.name = "proj/a.txt", .data = "alpha"},
                                                                   {.name = "proj/b/c.txt", .data = "gamma"},
                                                                   {.name = "proj/run.sh", .data = "#!", .mode = 0750},
                                                                   {.name = long_name, .data = "long"},
                                                                   {.name = "proj/.git/config", .data = "evil"},
                                                               }),
                                                               how));
    auto r = archives::unpack_tar(t / "in.tar", kind_for(how), t / "dest", archives::limits());
    ASSERT_TRUE(r) << r.error().message();
    // With proj as the one folder at the root, it is reported here and taken off the written
    // paths, so proj/a.txt lands as dest/a.txt.
    EXPECT_EQ(r->top_folder, "proj");
    // These are a.txt, b/c.txt, run.sh and the long name. The entry for the folder itself and the
    // one under .git are not counted.
    EXPECT_EQ(r->files, 4u);
    // What was left behind is reported by its name in the archive, top folder included, since it
    // has no place in dest.
    EXPECT_EQ(r->skipped, std::vector<std::string>{"proj/.git/config"});
    EXPECT_EQ(read_file(t / "dest/a.txt"), "alpha");
    EXPECT_EQ(read_file(t / "dest/b/c.txt"), "gamma");
    EXPECT_EQ(read_file(t / "dest" / long_name.substr(5)), "long");
    // The archive says 0750 and 0755 is expected: the mode is not copied as it stands, and an
    // executable file ends up with one fixed mode.
    EXPECT_EQ(fs::status(t / "dest/run.sh").permissions() & fs::perms::all, fs::perms(0755));
  }
}

TEST(Tar, AnXzTarIsDecodedAsItIsReadWithNoCopyOnDisk) {
  TempDir t;
  fs::create_directory(t / "tmp");
  // TMPDIR points to a new empty folder, so a decoded copy left there would show in the is_empty
  // check below. The object is declared after t and so restores the variable before the folder is
  // deleted.
  EnvAs tmp("TMPDIR", (t / "tmp").c_str());
  test_archives::write(t / "in.tar.xz",
                       test_archives::compress(test_archives::tar({{.name = "a.txt", .data = std::string(100000, 'a')}}), "xz"));
  auto r = archives::unpack_tar(t / "in.tar.xz", archives::tar_xz, t / "dest", archives::limits());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(fs::file_size(t / "dest/a.txt"), 100000u);
  EXPECT_TRUE(fs::is_empty(t / "tmp"));
  // A stream of two xz streams, and a gzip of two members, are read through to the end.
  for (const char* how : {"xz", "gz", "bz2"}) {
    SCOPED_TRACE(how);
    std::string whole = test_archives::tar({{.name = "one.txt", .data = "1"}, {.name = "two.txt", .data = "2"}});
    std::size_t half = 1024;  // the first entry's header and data
    // Each half is compressed by itself and the results are joined, so neither decodes to a full
    // tar. Only when the decoder goes on after the first end does the reader see the second entry
    // and the closing blocks.
    test_archives::write(t / "two", test_archives::compress(whole.substr(0, half), how) +
                                        test_archives::compress(whole.substr(half), how));
    // The three passes share dest2, so the files of the pass before are cleared first. In the
    // first pass there is nothing to remove, which remove_all does not treat as an error.
    fs::remove_all(t / "dest2");
    auto two = archives::unpack_tar(t / "two", kind_for(how), t / "dest2", archives::limits());
    ASSERT_TRUE(two) << two.error().message();
    // This entry lies wholly in the second stream, so a decoder that stopped at the first end
    // would not find it.
    EXPECT_EQ(read_file(t / "dest2/two.txt"), "2");
  }
}

TEST(Tar, NamesThatAreNotUtf8KeepTheirBytes) {
  // Two names alike but for a byte that is not UTF-8: distinct files, as the
  // archive has them, never "two entries" of one replaced name.
  const std::string one = "ab\xC4\x8Dmno\xFFxyz", two = "ab\xC4\x8Dmno\xFExyz", latin = "caf\xE9/men\xFC.txt";
  for (const auto& how : COMPRESSIONS) {
    SCOPED_TRACE(how);
    TempDir t;
    test_archives::write(t / "in.tar", test_archives::compress(test_archives::tar({{.name = one, .data = "1"},
                                                                                  {.name = two, .data = "2"},
                                                                                  {.name = latin, .data = "3"},
                                                                                  {.name = "__MACOSX/\xFF", .data = "4"}}),
                                                               how));
    auto r = archives::unpack_tar(t / "in.tar", kind_for(how), t / "dest", archives::limits());
    ASSERT_TRUE(r) << r.error().message();
    // Three of the four entries are written; the one under __MACOSX is left behind and appears in
    // skipped.
    EXPECT_EQ(r->files, 3u);
    EXPECT_EQ(read_file(t / "dest" / one), "1");
    EXPECT_EQ(read_file(t / "dest" / two), "2");
    EXPECT_EQ(read_file(t / "dest" / latin), "3");
    // What is shown is UTF-8, the bytes that are not replaced.
    EXPECT_EQ(r->skipped, std::vector<std::string>{"__MACOSX/\xEF\xBF\xBD"});
    // Turning the summary into text must not throw, although the archive's name for the skipped
    // entry holds a byte that is not UTF-8.
    EXPECT_NO_THROW((void)r->summary("dest").dump());
    auto listed = archives::list(t / "in.tar", "in.tar", kind_for(how));
    ASSERT_TRUE(listed) << listed.error().message();
    // The listing replaces \xFF but keeps \xC4\x8D, which is valid UTF-8. So a listed path can
    // differ from the name on disk, where the raw byte stays.
    EXPECT_EQ(listed->at("entries")[0].at("path"), "ab\xC4\x8Dmno\xEF\xBF\xBDxyz");
  }
}

TEST(Tar, ABadChecksumFailsTheExtractionAndLeavesNothing) {
  // Large enough that the data passes through many reads before the check.
  std::string data;
  // Multiplying by 7919 modulo 100003 scatters the numbers: the lines go 0, 7919, 15838 and, at i
  // = 13, back down to 2944. The text is the same on each run.
  for (std::uint64_t i = 0; data.size() < (1u << 21); ++i) data += "line " + std::to_string(i * 7919 % 100003) + "\n";
  std::string plain = test_archives::tar({{.name = "a.txt", .data = data}, {.name = "b.txt", .data = "b"}});
  struct Case {
    const char* what;
    std::string how;
    // A gzip ends with a 4-byte CRC and a 4-byte length, so 8 and 4 hit the first byte of each. An
    // xz stream ends with a 12-byte footer, so 13 hits the last byte of the index in front of it.
    std::size_t from_end;  // the byte flipped, counted from the end
    std::string message;
  } cases[] = {
      {"gzip crc", "gz", 8, "gzip: incorrect data check"},
      {"gzip length", "gz", 4, "gzip: incorrect length check"},
      {"xz check", "xz", 13, "xz: compressed data is corrupt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    auto bytes = test_archives::compress(plain, c.how);
    // XOR with a value other than 0 changes the byte whatever it held, so the damage cannot turn
    // out to be no change.
    bytes[bytes.size() - c.from_end] ^= 0x55;
    test_archives::write(t / "in.tar", bytes);
    auto r = archives::unpack_tar(t / "in.tar", kind_for(c.how), t / "dest", archives::limits());
    ASSERT_FALSE(r) << "extracted";
    // Damage counts as failed, while an archive that breaks a rule counts as refused; callers can
    // tell the two apart without reading the text.
    EXPECT_EQ(r.error().kind(), client_calls::Outcome::Kind::failed);
    // Only a part is looked for, because the name of the file being written may stand before the
    // decoder's text.
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"in.tar"});
    // Listing writes no files but must report the same damage, so it too has to read through to
    // the end of the stream.
    auto listed = archives::list(t / "in.tar", "in.tar", kind_for(c.how));
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().message().find(c.message), std::string::npos) << listed.error().message();
  }
}

namespace {

// Bytes that no compression shrinks, so the ratio cap never speaks first.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  // The generator below stays at 0 for good once its state is 0 and would then give only NUL
  // bytes. The seeds used here, 1 to 8, do not lead to that state, and each gives its own bytes,
  // the same on every run.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& c : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

// Lines of text: they compress well, as source does.
std::string lines(std::size_t size) {
  std::string data;
  // Whole lines are added until the size is reached, so the result can run past it by part of a
  // line. Tests that need the exact length take it from the data.
  for (std::uint64_t i = 0; data.size() < size; ++i) data += "line " + std::to_string(i * 7919 % 100003) + "\n";
  return data;
}

}  // namespace

TEST(Tar, ARefusalAfterWrittenFilesWinsAndLeavesNothing) {
  // Files that are written before the archive is found wanting: whatever was
  // written goes, and the answer is the one a look at every header first gives.
  const std::vector<TarItem> before = {{.name = "proj/a.bin", .data = noise(300000, 1)},
                                       {.name = "proj/b/c.bin", .data = noise(300000, 2)},
                                       {.name = "proj/d.txt", .data = lines(200000)}};
  // Puts the offending entries after the three good ones, in a copy, so that those have been
  // reached before the reason to refuse is.
  auto with = [&](std::vector<TarItem> tail) {
    auto items = before;
    items.insert(items.end(), tail.begin(), tail.end());
    return items;
  };
  // Allows 1 MiB a file: the three good files fit, and the 2 MiB big.bin does not.
  const zips::Limits small{true, 100, 400, 20 << 20, 1 << 20};
  // Allows 1 MiB in all, 1048576 bytes. The good files come to about 800000, so a further 300000
  // goes over. The message rounds both numbers to 1 MB.
  const zips::Limits tight{true, 100, 400, 1 << 20, 1 << 20};
  // Allows exactly the three good entries, so one more is the first to be over.
  const zips::Limits three{true, 100, 3, 20 << 20, 20 << 20};
  // With 304 characters this is over the 255 that common file systems allow in one name, so the
  // failure comes from the system when the file is created and not from a check of the names.
  const std::string too_long = std::string(300, 'n') + ".txt";
  struct Case {
    const char* what;
    std::vector<TarItem> items;
    zips::Limits limits;
    // Where a case has two faults, this shows which one is reported: a link wins over the total
    // and over a file that cannot be written, and the total wins over the failed write, whatever
    // came first in the archive.
    std::string message;
    // The cases with plain/dest want a folder inside a regular file, so the staging folder cannot
    // be made. Even then a link found in the headers is the answer.
    std::string dest = "dest";
  } cases[] = {
      {"a link", with({{.name = "proj/z", .type = '2', .link = "a.bin"}}), archives::limits(),
       "refused: proj/z is a link (links are never extracted)"},
      {"a hard link", with({{.name = "proj/h", .type = '1', .link = "proj/a.bin"}}), archives::limits(),
       "refused: proj/h is a link (links are never extracted)"},
      {"a device", with({{.name = "proj/dev", .type = '3'}}), archives::limits(),
       "refused: proj/dev is a device or another special file"},
      {"a name twice", with({{.name = "proj/A.bin", .data = "again"}}), archives::limits(),
       "refused: two entries for proj/A.bin"},
      {"a file over its limit", with({{.name = "proj/big.bin", .data = noise(2 << 20, 3)}}), small,
       "refused: proj/big.bin would be 2 MB; at most 1 MB a file"},
      {"the total over its limit", with({{.name = "proj/e.bin", .data = noise(300000, 4)}}), tight,
       "the archive would extract to 1 MB; at most 1 MB"},
      {"the total over, then a link",
       with({{.name = "proj/e.bin", .data = noise(300000, 4)}, {.name = "proj/z", .type = '2', .link = "x"}}), tight,
       "refused: proj/z is a link (links are never extracted)"},
      {"one entry too many", with({{.name = "proj/f.txt", .data = "f"}}), three,
       "the archive has over 3 entries; at most 3 are extracted"},
      {"a name out of the folder", with({{.name = "proj/../../evil.txt", .data = "x"}}), archives::limits(),
       "refused: proj/../../evil.txt: a path out of the folder ('..')"},
      {"a folder, then a file of its name", with({{.name = "proj/b", .data = "x"}}), archives::limits(),
       "refused: proj/b is a file and a folder"},
      {"a file, then a folder of its name", with({{.name = "proj/d.txt/x", .data = "x"}}), archives::limits(),
       "refused: proj/d.txt is a file and a folder"},
      {"a file that cannot be written, then a link",
       with({{.name = "proj/" + too_long, .data = "x"}, {.name = "proj/z", .type = '2', .link = "x"}}),
       archives::limits(), "refused: proj/z is a link (links are never extracted)"},
      {"a file that cannot be written, then the total",
       with({{.name = "proj/" + too_long, .data = "x"}, {.name = "proj/e.bin", .data = noise(300000, 4)}}), tight,
       "the archive would extract to 1 MB; at most 1 MB"},
      // Named without its top folder, as it would be written.
      {"a file that cannot be written", with({{.name = "proj/" + too_long, .data = "x"}}), archives::limits(),
       too_long + ": File name too long"},
      {"no staging folder, then a link", with({{.name = "proj/z", .type = '2', .link = "x"}}), archives::limits(),
       "refused: proj/z is a link (links are never extracted)", "plain/dest"},
      {"no staging folder", before, archives::limits(), "plain: Not a directory", "plain/dest"},
  };
  for (const auto& how : COMPRESSIONS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " " + how);
      TempDir t("/var/tmp");
      test_archives::write(t / "in.tar", test_archives::compress(test_archives::tar(c.items), how));
      write_file(t / "plain", "a file where a folder would be");
      std::string expected = c.message;
      // The system error names the full path, which is known only once the temporary folder
      // exists, so that folder is put in front of the text here.
      if (expected.starts_with("plain:")) expected = (t / expected).string();
      auto r = archives::unpack_tar(t / "in.tar", kind_for(how), t / c.dest, c.limits);
      ASSERT_FALSE(r) << "extracted";
      EXPECT_EQ(r.error().message(), expected);
      EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"in.tar", "plain"}));
    }
  }
}

TEST(Tar, ACutOrDamagedStreamFailsAsItWouldBeforeAnythingIsWritten) {
  const std::vector<TarItem> items = {{.name = "a.bin", .data = noise(400000, 5)},
                                      {.name = "b.txt", .data = lines(1 << 21)},
                                      {.name = "c.bin", .data = noise(400000, 6)}};
  // Layout that the first case relies on: a.bin takes a 512-byte header and 400000 bytes padded to
  // 782 blocks, 400384 in all, and after the next header the data of b.txt starts at 401408. A cut
  // at 600000 leaves 600000 - 401408 = 198592 bytes of it, the number in the message.
  const std::string plain = test_archives::tar(items);
  auto with_link = items;
  with_link.push_back({.name = "z", .type = '2', .link = "a.bin"});
  // The last case splits this tar after 512 + 400384 bytes, the first entry with its padding. The
  // first gzip member then holds only a.bin and the link comes in the second, so the headers must
  // be followed past the bad CRC.
  const std::string linked = test_archives::tar(with_link);
  // The damage met while writing a file that has a top folder, and while
  // passing over an entry that is left behind.
  const std::string in_top = test_archives::tar({{.name = "proj/a.bin", .data = noise(400000, 5)},
                                                 {.name = "proj/b.txt", .data = lines(1 << 21)},
                                                 {.name = "proj/last.bin", .data = noise(400000, 6)}});
  auto with_junk = items;
  // The junk comes last, so the stream's check fails while that entry is passed over. No file is
  // being written then, and the message has no file name.
  with_junk.push_back({.name = "__MACOSX/junk", .data = noise(400000, 7)});
  const std::string junk = test_archives::tar(with_junk);
  // The gzip trailer's CRC, and the xz block's check just before the index.
  auto bad_gzip_crc = [](std::string gz) {
    // The argument is a copy, so the caller's bytes stay whole. Eight from the end is the first
    // byte of the CRC; the length in the last four is left alone.
    gz[gz.size() - 8] ^= 0x55;
    return gz;
  };
  auto bad_xz_check = [](std::string xz) {
    // The 12-byte footer has the size of the index at offset 4, which makes it possible to find
    // the index from the end without parsing the blocks.
    std::size_t footer = xz.size() - 12;
    std::uint32_t backward = 0;
    // Little-endian, so the loop starts at the highest byte. Without the cast a char of 0x80 or
    // more could be sign-extended and set the upper bits.
    for (int i = 3; i >= 0; --i) backward = backward << 8 | static_cast<unsigned char>(xz[footer + 4 + i]);
    // The size is stored in units of 4 bytes, less one: a stored 7 means an index of (7 + 1) * 4 =
    // 32 bytes.
    std::size_t index = footer - (backward + 1) * 4;
    xz[index - 8] ^= 0x55;
    return xz;
  };
  struct Case {
    const char* what;
    std::string how;
    std::string bytes;
    // A file name appears when the damage is met while that file is written, and it is the name it
    // would have in dest: last.bin, not proj/last.bin.
    std::string message;
  } cases[] = {
      {"a tar cut in a file", "", plain.substr(0, 600000),
       "not an archive that can be read: Truncated input file (needed 2097664 bytes, only 198592 available)"},
      {"a tar.gz cut in a file", "gz", test_archives::compress(plain, "gz").substr(0, 500000),
       "not an archive that can be read: gzip: unexpected end of stream"},
      {"a tar.bz2 cut in a file", "bz2", test_archives::compress(plain, "bz2").substr(0, 500000),
       "not an archive that can be read: bzip2: unexpected end of stream"},
      {"a tar.xz cut in a file", "xz", test_archives::compress(plain, "xz").substr(0, 500000),
       "not an archive that can be read: xz: unexpected end of input"},
      {"a bad gzip CRC", "gz", bad_gzip_crc(test_archives::compress(plain, "gz")),
       "not an archive that can be read: c.bin: gzip: incorrect data check"},
      {"a bad xz check", "xz", bad_xz_check(test_archives::compress(plain, "xz")),
       "not an archive that can be read: c.bin: xz: compressed data is corrupt"},
      {"a bad gzip CRC under a top folder", "gz", bad_gzip_crc(test_archives::compress(in_top, "gz")),
       "not an archive that can be read: last.bin: gzip: incorrect data check"},
      {"a bad gzip CRC in what is left behind", "gz", bad_gzip_crc(test_archives::compress(junk, "gz")),
       "not an archive that can be read: gzip: incorrect data check"},
      {"a bad xz check in what is left behind", "xz", bad_xz_check(test_archives::compress(junk, "xz")),
       "not an archive that can be read: xz: compressed data is corrupt"},
      // The checks are the writing's: a refusal the headers show wins over them.
      {"a bad gzip CRC, then a link", "gz", bad_gzip_crc(test_archives::compress(linked, "gz")),
       "refused: z is a link (links are never extracted)"},
      {"a bad xz check, then a link", "xz", bad_xz_check(test_archives::compress(linked, "xz")),
       "refused: z is a link (links are never extracted)"},
      {"a bad CRC in the first gzip member, a link in the second", "gz",
       bad_gzip_crc(test_archives::compress(linked.substr(0, 512 + 400384), "gz")) +
           test_archives::compress(linked.substr(512 + 400384), "gz"),
       "refused: z is a link (links are never extracted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t("/var/tmp");
    test_archives::write(t / "in.tar", c.bytes);
    auto r = archives::unpack_tar(t / "in.tar", kind_for(c.how), t / "dest", archives::limits());
    ASSERT_FALSE(r) << "extracted";
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"in.tar"});
  }
}

TEST(Tar, ATopFolderLandsStrippedWithNothingLeftBeside) {
  // The mode of 0700 on the top folder is there to be ignored: dest is expected with the ordinary
  // mode of a new folder.
  const std::vector<TarItem> items = {{.name = "proj/", .type = '5', .mode = 0700},
                                      {.name = "proj/a.bin", .data = noise(300000, 8)},
                                      {.name = "proj/src/b.txt", .data = lines(300000)},
                                      {.name = "proj/run.sh", .data = "#!/bin/sh\n", .mode = 0755}};
  // The umask can only be read by setting it, so it is set to 0 for a moment and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  for (const auto& how : COMPRESSIONS) {
    // The destination may be missing or an empty folder; names, contents and modes must come out
    // the same for both.
    for (bool made : {false, true}) {
      SCOPED_TRACE(how + (made ? " into an empty folder" : ""));
      TempDir t("/var/tmp");
      test_archives::write(t / "in.tar", test_archives::compress(test_archives::tar(items), how));
      if (made) fs::create_directory(t / "dest");
      auto r = archives::unpack_tar(t / "in.tar", kind_for(how), t / "dest", archives::limits());
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->top_folder, "proj");
      EXPECT_EQ(r->files, 3u);
      // The sizes are those of the extracted data, not of the tar with its headers and padding.
      // items[0] is the folder and adds nothing.
      EXPECT_EQ(r->bytes, items[1].data.size() + items[2].data.size() + items[3].data.size());
      // Neither proj nor a staging folder may show up, inside dest or next to it.
      EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"dest", "dest/a.bin", "dest/run.sh", "dest/src",
                                                              "dest/src/b.txt", "in.tar"}));
      EXPECT_EQ(read_file(t / "dest/a.bin"), items[1].data);
      EXPECT_EQ(read_file(t / "dest/src/b.txt"), items[2].data);
      // The folder follows the umask and the executable does not: under a umask of 027 dest is
      // expected with 0750, while run.sh still has 0755.
      EXPECT_EQ(fs::status(t / "dest").permissions() & fs::perms::all, fs::perms(0777 & ~mask));
      EXPECT_EQ(fs::status(t / "dest/run.sh").permissions() & fs::perms::all, fs::perms(0755));
    }
  }
}
