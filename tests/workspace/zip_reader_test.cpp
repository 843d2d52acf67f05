// Zips as they come from the world, made byte by byte by a small Python
// script, imported and listed, and compared with what Python's zipfile reads
// (for the methods zipfile does not know, with what the script put in).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "platform/json.hpp"
#include "support/outcome_print.hpp"
#include "support/support.hpp"
#include "workspace/archive_tool.hpp"
#include "workspace/builders.hpp"
#include "workspace/tars.hpp"
#include "workspace/unzip.hpp"
#include "workspace/walk.hpp"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

// Writes each zip into argv[1] and prints {zip: [[name, hex of data], ...]}:
// every entry as the zip holds it, checked against zipfile where it can read.
const char* MAKE_ZIPS = R"PY(
import bz2, json, lzma, os, struct, subprocess, sys, zipfile, zlib
out = sys.argv[1]

def pack(method, data):
    if method == 0: return data
    if method == 8:
        c = zlib.compressobj(6, zlib.DEFLATED, -15); return c.compress(data) + c.flush()
    if method == 12: return bz2.compress(data)
    if method == 14:
        f = [lzma._encode_filter_properties({"id": lzma.FILTER_LZMA1})]
        raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1}])
        return struct.pack('<BBH', 9, 4, len(f[0])) + f[0] + raw
    if method == 93: return subprocess.run(['zstd', '-q', '-c'], input=data, capture_output=True, check=True).stdout
    if method == 95: return lzma.compress(data, format=lzma.FORMAT_XZ)

def build(items, prefix=b'', count=None, zip64=False, last_comment=b''):
    # Offsets count from the zip's own start, as when a stub is put in front
    # of a finished zip: readers find the shift from where the directory lies.
    body = bytearray(); cd = bytearray()
    for k, (name, data, method, utf8) in enumerate(items):
        comment = last_comment if k == len(items) - 1 else b''
        comp = pack(method, data); flags = 0x800 if utf8 else 0
        if method == 14: flags |= 2
        off = len(body)
        body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, flags, method, 0, 0x21, zlib.crc32(data), len(comp), len(data), len(name), 0) + name + comp
        cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (3 << 8) | 63, 63, flags, method, 0, 0x21, zlib.crc32(data),
                          len(comp), len(data), len(name), 0, len(comment), 0, 0, 0o100644 << 16, off) + name + comment
    at = len(body); body += cd
    n = len(items) if count is None else count
    if zip64:
        z64 = len(body)
        body += struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, len(cd), at)
        body += struct.pack('<IIQI', 0x07064b50, 0, z64, 1)
        body += struct.pack('<IHHHHIIH', 0x06054b50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        body += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(cd), at, 0)
    return prefix + bytes(body)

legacy = [(n.encode(cp), n.encode(), 8, False) for n, cp in
          [('привет.txt', 'cp866'), ('пока.txt', 'cp866'), ('дела.txt', 'cp866'), ('中文.txt', 'gbk'), ('日本語.txt', 'cp932')]]
legacy.append(('naïve.txt'.encode(), b'flagged', 8, True))
cases = {
    'legacy-names.zip': dict(items=legacy),
    'zip64-ffff.zip': dict(items=[(b'a.txt', b'hello', 8, True), (b'b.txt', b'world', 0, True)], zip64=True),
    'self-extracting.zip': dict(items=[(b'a.txt', b'hello', 8, True), (b'd/b.txt', b'b' * 3000, 8, True)],
                                prefix=b'MZ' + bytes(range(256)) * 8),
    # The last entry's record ends in what looks like a zip64 locator, just
    # before the end record (in its comment: zipfile cuts a name at a NUL).
    'signature-in-record.zip': dict(items=[(b'a.txt', b'hello', 8, True), (b'b.txt', b'x', 8, True)],
                                    last_comment=struct.pack('<IIQI', 0x07064b50, 0, 0, 1)),
    'short-count.zip': dict(items=[(b'a.txt', b'1', 8, True), (b'b.txt', b'2', 8, True), (b'c.txt', b'3', 8, True)], count=2),
    'methods.zip': dict(items=[(b'bzip2.txt', b'bzip2 ' * 500, 12, True), (b'lzma.txt', b'lzma ' * 500, 14, True),
                               (b'zstd.txt', b'zstd ' * 500, 93, True), (b'xz.txt', b'xz ' * 500, 95, True)]),
}
expected = {}
for name, c in cases.items():
    path = os.path.join(out, name)
    with open(path, 'wb') as f: f.write(build(**c))
    want = [[(raw if utf8 else raw.decode('cp437').encode()).decode(), data.hex()] for raw, data, m, utf8 in c['items']]
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        assert [i.filename for i in infos] == [w[0] for w in want], (name, [i.filename for i in infos])
        for i, w in zip(infos, want):
            if i.compress_type in (0, 8, 12, 14): assert z.read(i).hex() == w[1], (name, i.filename)
    expected[name] = want
print(json.dumps(expected))
)PY";

// Runs cmd through the shell, so pipes and quotes work in it and the caller must quote what needs
// quoting. Only standard output is collected, read in blocks until the command closes it; standard
// error goes to the test's own.
std::string run(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // A Python assert that fails in the script ends it with a non-zero status and shows up here.
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so can't
    // stand in a function returning a string.
    EXPECT_EQ(pclose(p), 0) << cmd;
  }
  return out;
}

// Gives lower-case pairs, the same form as Python's data.hex(), so results compare as plain
// strings: byte 0xC3 becomes "c3". The loop variable is unsigned because a negative char would
// index before the start of digits.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Maps each regular file's path relative to root to its bytes in hex. Folders, and special files
// such as a FIFO, get no entry, so a stray empty folder would not be noticed.
std::map<std::string, std::string> files_in(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) found[e.path().lexically_relative(root).string()] = hex(read_file(e.path()));
  return found;
}

// The descriptor's owner is a local, so the file stays open until unpack_from has returned.
std::expected<zips::Unpacked, client_calls::Outcome> import(const fs::path& zip, const fs::path& dest) {
  zips::Fd fd(open(zip.c_str(), O_RDONLY));
  return zips::unpack_from(fd.get(), dest, zips::IMPORT_LIMITS);
}

}  // namespace

// The script is both the maker of the zips and the source of the expected names and bytes. It
// needs python3 and the zstd command on the path.
TEST(ZipReader, ZipsFromTheWorldImportAndListAsZipfileReadsThem) {
  TempDir t;
  testing_support::write_file(t / "make.py", MAKE_ZIPS);
  auto expected = platform::Value::parse(run("python3 " + (t / "make.py").string() + " " + t.path().string()));
  ASSERT_TRUE(expected.is_object());
  // Equals the number of cases in the script, so a case added there must be counted here too.
  ASSERT_EQ(expected.size(), 6u);
  for (const auto& [zip, entries] : expected.items()) {
    SCOPED_TRACE(zip);
    std::map<std::string, std::string> want;
    // Names without the UTF-8 flag are expected as cp437 text, not in the code page they were
    // written in: the first letter of 'привет.txt' is byte 0xAF in cp866, so the wanted name
    // starts with '»'.
    for (const auto& e : entries) want[e[0].get<std::string>()] = e[1].get<std::string>();
    // A folder per zip, since files_in compares the whole tree and leftovers from another zip
    // would count as differences.
    auto dest = t / (zip + ".out");
    auto r = import(t / zip, dest);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(files_in(dest), want);
    EXPECT_EQ(r->files, want.size());
    auto listed = archives::list(t / zip, zip, archives::zip);
    ASSERT_TRUE(listed) << listed.error().message();
    // Compared before the loop below, where want[...] adds a key for a path it does not hold.
    // Folders implied by a path are not counted: self-extracting.zip has d/b.txt but no record for
    // d, and 2 is expected.
    EXPECT_EQ(listed->at("total_entries"), want.size());
    std::map<std::string, std::string> paths;
    // Only the names come from the listing; the hex is borrowed from want so that whole maps can
    // be compared. A name the listing lacks leaves paths short.
    for (const auto& e : listed->at("entries")) paths[e.at("path").get<std::string>()] = want[e.at("path").get<std::string>()];
    EXPECT_EQ(paths, want);
  }
}

TEST(ZipReader, EntriesThatShareTheirBytes) {
  TempDir t;
  // a.txt is stored, and its data holds a whole entry b.txt, which the
  // directory lists too: one set of bytes read as two files.
  std::string inner = test_archives::zip({{.name = "b.txt", .data = std::string(4000, 'b'), .deflate = false}});
  // Cuts off the inner directory and end record, leaving local header, name and data. Otherwise
  // the searches in outer below would stop at the inner signatures, which come first.
  inner.resize(inner.find("PK\x01\x02"));
  auto outer = test_archives::zip({{.name = "a.txt", .data = inner, .deflate = false}});
  // Point a second directory record at the local header inside a.txt's data.
  auto cd = outer.find("PK\x01\x02");
  std::string record = outer.substr(cd, outer.find("PK\x05\x06") - cd);
  std::string second = record;
  // The name follows the record's 46 fixed bytes. Both names are 5 bytes long, so the length field
  // and the record's size stay right.
  second.replace(46, 5, "b.txt");
  // The data of a.txt starts after its 30-byte local header and 5-byte name, so b.txt's header
  // lies at offset 35. The raw copies of these integers rely on a little-endian host, as zip
  // fields are little-endian.
  std::uint32_t at = 30 + 5;
  second.replace(42, 4, std::string(reinterpret_cast<const char*>(&at), 4));
  // Stored data has equal compressed and plain sizes, so both fields get 4000 in place of a.txt's
  // 4035 (30 + 5 + 4000).
  std::uint32_t size = 4000;
  second.replace(20, 4, std::string(reinterpret_cast<const char*>(&size), 4));
  second.replace(24, 4, std::string(reinterpret_cast<const char*>(&size), 4));
  std::uint32_t crc = 0;
  // inner begins with b.txt's local header, which keeps the checksum at offset 14; the directory
  // record keeps it at 16.
  std::memcpy(&crc, inner.data() + 14, 4);
  second.replace(16, 4, std::string(reinterpret_cast<const char*>(&crc), 4));
  std::string eocd = outer.substr(outer.find("PK\x05\x06"));
  std::uint16_t two = 2;
  // Two counts: entries on this disk and entries in total.
  eocd.replace(8, 2, std::string(reinterpret_cast<const char*>(&two), 2));
  eocd.replace(10, 2, std::string(reinterpret_cast<const char*>(&two), 2));
  // The directory grows but still starts at cd, so its size changes and its offset field does not.
  std::uint32_t cd_size = static_cast<std::uint32_t>(record.size() + second.size());
  eocd.replace(12, 4, std::string(reinterpret_cast<const char*>(&cd_size), 4));
  test_archives::write(t / "overlap.zip", outer.substr(0, cd) + record + second + eocd);
  // Another reader finds both names in the directory, which shows the patched records still parse.
  ASSERT_NE(run("python3 -c \"import zipfile,sys; print(zipfile.ZipFile(sys.argv[1]).namelist())\" " +
                (t / "overlap.zip").string()).find("'a.txt', 'b.txt'"),
            std::string::npos);
  auto r = import(t / "overlap.zip", t / "dest");
  ASSERT_FALSE(r) << "extracted";
  EXPECT_EQ(r.error().message(), "refused: a.txt overlaps another entry (not a zip to extract here)");
  // A refusal must leave nothing behind, not even the destination folder.
  EXPECT_FALSE(fs::exists(t / "dest"));

  // Two directory records of one local header are one entry to the reader:
  // its bytes land once, under the name the header gives.
  test_archives::write(t / "shared.zip", test_archives::zip({{.name = "a.txt", .data = std::string(5000, 'a')},
                                                             {.name = "b.txt", .data = "", .same_data_as = 0}}));
  auto once = import(t / "shared.zip", t / "shared");
  ASSERT_TRUE(once) << once.error().message();
  // Comparing the whole map also fails if a b.txt appears beside a.txt.
  EXPECT_EQ(files_in(t / "shared"), (std::map<std::string, std::string>{{"a.txt", hex(std::string(5000, 'a'))}}));
}

TEST(ZipReader, AFifoInAZipIsReadAsARegularFile) {
  TempDir t;
  // Octal 0010000 is the FIFO file type, 0644 the permissions.
  test_archives::write(t / "fifo.zip", test_archives::zip({{.name = "pipe", .data = "", .mode = 0010644}}));
  auto r = import(t / "fifo.zip", t / "dest");
  ASSERT_TRUE(r) << r.error().message();
  struct stat st {};
  // lstat looks at the entry itself without opening it; opening a real FIFO to read would block
  // until a writer came.
  ASSERT_EQ(lstat((t / "dest/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}
