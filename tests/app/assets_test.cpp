/*
 * Checks how the asset table answers a request path: which key it picks, the decompressed body,
 * the content type and the Content-Security-Policy. One group of tests runs on small tables built
 * in memory, where brotli and csp_hash stand in for the embed tool's work. Another group runs on
 * the table generated into this build and is skipped when that table is empty. Where
 * PELLORA_EMBED_TOOL is defined, a last test runs the tool itself and searches the source text it
 * writes. Expected policies are spliced together from the same two constants, kPolicyHead and
 * kPolicyTail, with the script hashes between them.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>

#include "app/asset_table.hpp"
#include "app/assets.hpp"
#include "support/support.hpp"

namespace {

using assets::table::Entry;
using assets::table::PageHashes;
using assets::table::Table;

// EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
// void.
std::string brotli(std::string_view plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  // In and out: the encoder reads the capacity from size and stores the compressed length there,
  // which the resize below cuts the buffer to.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Gives a CSP source expression with its single quotes. A SHA-256 digest of 32 bytes becomes 44
// base64 characters, so the result is 53 characters long.
std::string csp_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  // EVP_EncodeBlock also writes a terminating NUL that its return value leaves out: 45 bytes are
  // written here, 44 are kept.
  std::string b64(64, '\0');
  b64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len))));
  return "'sha256-" + b64 + "'";
}

// A small table built the way the embed tool builds one.
class FixtureTable {
 public:
  // The order of the steps matters, since the table is made of views: each vector is filled
  // completely before a later one refers to its elements. Growing compressed_ after entries_ had
  // been built could move the strings the entries point to.
  FixtureTable(std::vector<std::pair<std::string, std::string>> files, std::vector<std::string> globals,
               std::vector<std::pair<std::string, std::vector<std::string>>> pages)
      : files_(std::move(files)), globals_(std::move(globals)), pages_(std::move(pages)) {
    std::sort(files_.begin(), files_.end());
    for (const auto& [key, plain] : files_) compressed_.push_back(brotli(plain));
    for (std::size_t i = 0; i < files_.size(); ++i) {
      entries_.push_back({files_[i].first, compressed_[i], files_[i].second.size()});
      keys_.push_back(files_[i].first);
    }
    // The keys have to be distinct, because a duplicate yields no hash and the result is
    // dereferenced directly.
    ph_ = *assets::table::build_perfect_hash(keys_);
    global_views_.assign(globals_.begin(), globals_.end());
    for (const auto& [page, hashes] : pages_) page_views_.emplace_back(hashes.begin(), hashes.end());
    for (std::size_t i = 0; i < pages_.size(); ++i) page_hashes_.push_back({pages_[i].first, page_views_[i]});
    table_ = {entries_, ph_.displacements, ph_.slots, global_views_, page_hashes_};
  }
  // The table points into this object's own vectors, so it is valid only as long as the object
  // lives, and a copy's table would still refer to the original.
  const Table& operator*() const { return table_; }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<std::string> globals_;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages_;
  std::vector<std::string> compressed_;
  std::vector<Entry> entries_;
  // Same order as files_ and entries_, so an index found through the hash names the same file in
  // all three.
  std::vector<std::string_view> keys_;
  assets::table::PerfectHash ph_;
  std::vector<std::string_view> global_views_;
  // Backing store for the spans in page_hashes_; a page without hashes, such as /index.html in the
  // fixture, gets an empty inner vector.
  std::vector<std::vector<std::string_view>> page_views_;
  std::vector<PageHashes> page_hashes_;
  Table table_;
};

const std::string kIndex = "<!doctype html>\n<html lang=\"en\"><body><div id=\"root\"></div></body></html>\n";

// Built on the first call and shared by the tests, which get only const access. Building it lazily
// also means kIndex is initialised by then.
const FixtureTable& fixture() {
  // Several contents disagree with their names on purpose, so that a type taken from the bytes can
  // be told from one taken from the name. The font's length is given explicitly because its bytes
  // hold NULs, and a plain literal would be cut after four characters.
  static const FixtureTable t(
      {
          {"/index.html", kIndex},
          {"/about.html", "<!DOCTYPE html><title>about</title>"},
          {"/docs/index.html", "<html><title>docs</title></html>"},
          {"/a.js", "export {};"},
          {"/style.css", "body{}"},
          {"/font.bin", std::string("wOF2\0\1\0\0", 8)},
          {"/woff2-named.woff2", "not really a font"},
          {"/page.txt", "\xef\xbb\xbf  <!DOCTYPE HTML><p>sniffed"},
          {"/logo.svg", "<!doctype html><svg/>"},
          {"/image", "\x89PNG\r\n\x1a\nrest"},
          {"/photo.JPG", "plain bytes"},
          {"/data.unknown", "plain bytes"},
          {"/empty.txt", ""},
          {"/under_score.svg", "<svg/>"},
      },
      {"'sha256-G1'", "'sha256-G2'"}, {{"/index.html", {}}, {"/about.html", {"'sha256-P'"}}});
  return t;
}

// Ends inside script-src so that hashes can be appended, each with a leading space; the tail
// starts with the semicolon that closes the directive.
const std::string kPolicyHead = "default-src 'self'; base-uri 'self'; script-src 'self'";
const std::string kPolicyTail =
    "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src ipc: http://ipc.localhost; frame-src pellora-page: http://pellora-page.localhost http: https:; "
    "object-src 'none'; form-action 'none'";

// A path to request, the key that should answer it and the expected content type. A type of
// text/html also means that a policy is expected.
struct ServeCase {
  const char* path;
  const char* key;
  const char* type;
};

TEST(AssetServe, TriesTheFileThenHtmlThenIndexThenTheEntryPage) {
  // /docs reaches /docs/index.html, but /docs/ does not and ends at the entry page. Escapes are
  // decoded before the lookup: /%61bout becomes /about and then finds /about.html, while /%2Fa.js
  // becomes //a.js, which is no key. A malformed escape, as in /a.js%, does not match the file
  // either.
  const ServeCase cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/a.js", "/a.js", "text/javascript"},
      {"/style.css", "/style.css", "text/css"},
      {"/chats/123", "/index.html", "text/html"},
      {"/docs/", "/index.html", "text/html"},
      {"//a.js", "/index.html", "text/html"},  // only one leading slash is removed
      {"/%61bout", "/about.html", "text/html"},
      {"/under%5Fscore.svg", "/under_score.svg", "image/svg+xml"},
      {"/under%5fscore.svg", "/under_score.svg", "image/svg+xml"},
      {"/%zz", "/index.html", "text/html"},
      {"/100%", "/index.html", "text/html"},
      {"/a.js%", "/index.html", "text/html"},
      {"/%2Fa.js", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto s = assets::table::serve(*fixture(), c.path);
    EXPECT_EQ(s.key, c.key) << c.path;
    EXPECT_EQ(s.content_type, c.type) << c.path;
    // Only HTML answers carry a policy, so a script, style sheet or image must come without one.
    EXPECT_EQ(s.csp.has_value(), std::string_view(c.type) == "text/html") << c.path;
  }
  EXPECT_EQ(assets::table::serve(*fixture(), "/").body, kIndex);
}

TEST(AssetServe, TypeFromTheBytesWhereRecognisableElseFromTheName) {
  // Recognised bytes win over the name: /font.bin is a font and /page.txt is HTML despite a byte
  // order mark and spaces before the doctype. /woff2-named.woff2 has no known signature, so its
  // extension decides, and /photo.JPG shows that the extension's case does not matter.
  const std::pair<const char*, const char*> cases[] = {
      {"/font.bin", "font/woff2"},
      {"/woff2-named.woff2", "font/woff2"},
      {"/page.txt", "text/html"},
      {"/logo.svg", "image/svg+xml"},  // SVG always by name
      {"/image", "image/png"},
      {"/photo.JPG", "image/jpeg"},
      {"/data.unknown", "application/octet-stream"},
      {"/empty.txt", "text/plain"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(assets::table::serve(*fixture(), path).content_type, type) << path;
  EXPECT_EQ(assets::table::serve(*fixture(), "/empty.txt").body, "");
  // The policy follows the detected type, not the .txt name. This key has no row of page hashes,
  // so only the global ones appear.
  EXPECT_EQ(assets::table::serve(*fixture(), "/page.txt").csp,
            kPolicyHead + " 'sha256-G1' 'sha256-G2'" + kPolicyTail);
}

TEST(AssetServe, PolicyAddsGlobalThenPageHashesToScriptSrcOnly) {
  const Table& t = *fixture();
  EXPECT_EQ(assets::table::policy_hashes(t, "/about.html"),
            (std::vector<std::string>{"'sha256-G1'", "'sha256-G2'", "'sha256-P'"}));
  // A page listed with no hashes gets just the global ones.
  EXPECT_EQ(assets::table::policy_hashes(t, "/index.html"), (std::vector<std::string>{"'sha256-G1'", "'sha256-G2'"}));
  // The request is /about, yet the hash of /about.html is included: page hashes go by the key that
  // was found, not by the path asked for.
  EXPECT_EQ(assets::table::serve(t, "/about").csp, kPolicyHead + " 'sha256-G1' 'sha256-G2' 'sha256-P'" + kPolicyTail);
  // With no hashes at all, head and tail must join without a stray space.
  const Table bare{};
  EXPECT_EQ(assets::table::content_security_policy(bare, "/index.html"), kPolicyHead + kPolicyTail);
}

TEST(AssetServe, AnEmptyTableAnswersThePageSayingTheUiIsNotBuiltIn) {
  const Table bare{};
  EXPECT_EQ(assets::table::lookup(bare, "/index.html"), std::nullopt);
  // Even a path that looks like a script gets the HTML page, reported under the entry page's key
  // although lookup finds no such entry.
  for (const char* path : {"/", "/index.html", "/chats/1", "/assets/app.js"}) {
    auto s = assets::table::serve(bare, path);
    EXPECT_EQ(s.key, "/index.html");
    EXPECT_EQ(s.body, assets::NO_UI_PAGE);
    EXPECT_EQ(s.content_type, "text/html");
    EXPECT_EQ(s.csp, kPolicyHead + kPolicyTail);
  }
}

TEST(AssetServe, FallbackIsLoggedOnlyInDebugMode) {
  ::unsetenv("PELLORA_DEBUG");
  // The variable is unset here and set further down in the same process, so a setting remembered
  // from this first call would fail the second half.
  testing::internal::CaptureStderr();
  assets::table::serve(*fixture(), "/chats/1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::setenv("PELLORA_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  // %31 decodes to 1, so the logged name shows the decoded path without its leading slash.
  assets::table::serve(*fixture(), "/chats/%31");
  // Found as /about.html, which is not a fallback, so the log must not mention it.
  assets::table::serve(*fixture(), "/about");
  std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("PELLORA_DEBUG");
  EXPECT_NE(err.find("Asset `chats/1` not found; fallback to index.html"), std::string::npos) << err;
  EXPECT_EQ(err.find("about"), std::string::npos) << err;
}

TEST(AssetTableHash, FindsEveryKeyAndNoOther) {
  // A fixed seed gives the same keys on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::set<std::string> unique;
  // The set drops repeats, so the loop runs until there are 3000 distinct keys, each a slash and 1
  // to 30 lowercase letters.
  while (unique.size() < 3000) {
    std::string k = "/";
    for (int i = 0, n = 1 + static_cast<int>(rng() % 30); i < n; ++i) k += static_cast<char>('a' + rng() % 26);
    unique.insert(k);
  }
  std::vector<std::string> keys(unique.begin(), unique.end());
  std::vector<std::string_view> views(keys.begin(), keys.end());
  auto ph = assets::table::build_perfect_hash(views);
  ASSERT_TRUE(ph);
  // Entries keep the order of the keys given to the hash, because its slots lead back to positions
  // in that list.
  std::vector<Entry> entries;
  for (const auto& k : keys) entries.push_back({k, {}, 0});
  const Table t{entries, ph->displacements, ph->slots, {}, {}};
  // Compares addresses, so a hit on some other entry fails too.
  for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(assets::table::find(t, keys[i]), &entries[i]) << keys[i];
  // A perfect hash only separates the keys it was built from; an unknown key may still land on an
  // occupied slot, so find has to reject it. The guard leaves out a miss that happens to be among
  // the random keys.
  for (const char* miss : {"", "/", "/A", "a", "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
    if (!unique.count(miss)) {
      EXPECT_EQ(assets::table::find(t, miss), nullptr) << miss;
    }

  // Two equal keys can never get separate slots, so building must report failure instead of
  // returning a hash.
  const std::string_view twice[] = {"/a", "/b", "/a"};
  EXPECT_FALSE(assets::table::build_perfect_hash(twice));
}

// --- The table embedded in this build (skipped when the UI is not embedded).

class EmbeddedTable : public testing::Test {
 protected:
  // Skipping in SetUp also keeps the test body from running, so the tests below can rely on a
  // table with entries.
  void SetUp() override {
    if (assets::count() == 0) GTEST_SKIP() << "the UI is not embedded in this build";
  }

  static std::vector<std::string> keys_under(std::string_view folder) {
    std::vector<std::string> out;
    for (const auto& e : assets::table::generated.entries)
      if (e.key.starts_with(folder)) out.emplace_back(e.key);
    return out;
  }

  // Reads the slugs from the UI's source, so the embedded logos are compared with the list the UI
  // itself uses. If the opening marker is gone, substr throws and the test fails rather than
  // working on an empty list.
  static std::vector<std::string> listed_slugs() {
    std::string ts = testing_support::read_file(std::string(PELLORA_SOURCE_DIR) + "/ui/src/apps/logos.ts");
    auto from = ts.find("APP_LOGO_SLUGS = [");
    auto to = ts.find("] as const", from);
    std::string list = ts.substr(from, to - from);
    std::vector<std::string> out;
    std::regex quoted("\"([a-z0-9_]+)\"");
    for (std::sregex_iterator it(list.begin(), list.end(), quoted), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
  }

  // Hashes the bridge scripts as they are in the source tree, page.js first, since the policy is
  // compared as one string and order counts. A script that does not exist adds nothing.
  static std::string expected_globals() {
    std::string out;
    for (const char* name : {"page.js", "isolated.js"}) {
      const std::string p = std::string(PELLORA_SOURCE_DIR) + "/resources/bridge/" + name;
      if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
        std::fclose(f);
        out.append(" ").append(csp_hash(testing_support::read_file(p)));  // not " " + ...: GCC 12 -Wrestrict at -O3
      }
    }
    return out;
  }
};

TEST_F(EmbeddedTable, EntryPageCarriesThePolicyWithTheGlobalHashes) {
  // The last path is a logo that is not embedded: it gets the entry page, not an error.
  for (const char* path : {"/", "", "/index.html", "/chats/abc", "/settings/apps", "/app-logos/myspace.svg"}) {
    auto s = assets::serve(path);
    EXPECT_EQ(s.key, "/index.html") << path;
    EXPECT_EQ(s.content_type, "text/html") << path;
    EXPECT_EQ(s.csp, kPolicyHead + expected_globals() + kPolicyTail) << path;
  }
  EXPECT_EQ(assets::policy_hashes("/index.html").size(), assets::table::generated.global_hashes.size());
  EXPECT_EQ(assets::content_security_policy("/index.html"), kPolicyHead + expected_globals() + kPolicyTail);
}

TEST_F(EmbeddedTable, LogosAreServedAsSvgForEveryListedSlug) {
  const auto slugs = listed_slugs();
  ASSERT_EQ(slugs.size(), 113u);
  // The same count on both sides, together with the loop finding each slug's file, shows that no
  // unlisted logo is embedded.
  EXPECT_EQ(keys_under("/app-logos/").size(), 113u);
  for (const auto& slug : slugs) {
    auto s = assets::serve("/app-logos/" + slug + ".svg");
    EXPECT_EQ(s.key, "/app-logos/" + slug + ".svg");
    EXPECT_EQ(s.content_type, "image/svg+xml") << slug;
    EXPECT_TRUE(s.body.starts_with("<svg ")) << slug;
    EXPECT_FALSE(s.csp) << slug;
  }
  EXPECT_EQ(assets::serve("/app-logos/google%5Fcalendar.svg").key, "/app-logos/google_calendar.svg");
  EXPECT_EQ(assets::serve("/app-logos/slack.svg").content_type, "image/svg+xml");
}

TEST_F(EmbeddedTable, HoldsTheTenFontSubsets) {
  std::set<std::string> names;
  for (const auto& key : keys_under("/assets/")) {
    if (!key.ends_with(".woff2")) continue;
    std::smatch m;
    // Strips the folder and the eight-character suffix, which may itself contain hyphens:
    // /assets/inter-latin-wght-normal-Ab-d_123.woff2 gives inter-latin-wght-normal.
    ASSERT_TRUE(std::regex_match(key, m, std::regex("/assets/(.+-wght-normal)-[A-Za-z0-9_-]{8}\\.woff2"))) << key;
    names.insert(m[1]);
    auto s = assets::serve(key);
    EXPECT_EQ(s.content_type, "font/woff2") << key;
    EXPECT_TRUE(s.body.starts_with("wOF2")) << key;
  }
  // Seven subsets of one family and three of the other make the ten; comparing sets reports a
  // missing subset as well as an extra one.
  std::set<std::string> expected;
  for (const char* sub : {"latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese"})
    expected.insert(std::string("inter-") + sub + "-wght-normal");
  for (const char* sub : {"latin", "latin-ext", "vietnamese"})
    expected.insert(std::string("newsreader-") + sub + "-wght-normal");
  EXPECT_EQ(names, expected);
}

TEST_F(EmbeddedTable, EntryPageLoadsOneModuleBundleAndOneStyleSheet) {
  auto html = assets::lookup("/index.html");
  ASSERT_TRUE(html);
  // Finds opening tags in document order, so the script must come before the style sheet for the
  // two matches below.
  std::regex tag("<(script|link)\\b[^>]*>");
  std::vector<std::string> tags;
  for (std::sregex_iterator it(html->begin(), html->end(), tag), end; it != end; ++it) tags.push_back(it->str());
  ASSERT_EQ(tags.size(), 2u) << *html;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(tags[0], m, std::regex("<script type=\"module\" crossorigin src=\"(/assets/[^\"]+\\.js)\">")))
      << tags[0];
  // Follows the address found in the page. A missing bundle would fall back to the entry page and
  // show up here as text/html.
  EXPECT_EQ(assets::serve(m[1].str()).content_type, "text/javascript");
  ASSERT_TRUE(std::regex_match(tags[1], m, std::regex("<link rel=\"stylesheet\" crossorigin href=\"(/assets/[^\"]+\\.css)\">")))
      << tags[1];
  EXPECT_EQ(assets::serve(m[1].str()).content_type, "text/css");
  EXPECT_NE(html->find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html->find("<title>Pellora</title>"), std::string::npos);
  EXPECT_TRUE(std::regex_search(*html, std::regex("<body>\\s*<div id=\"root\"></div>\\s*</body>")));
  const auto under_assets = keys_under("/assets/");
  EXPECT_EQ(std::count_if(under_assets.begin(), under_assets.end(),
                          [](const std::string& k) { return k.ends_with(".css"); }),
            1);
}

TEST_F(EmbeddedTable, EveryEntryDecompressesAndIsFound) {
  std::size_t n = 0;
  for (const auto& e : assets::table::generated.entries) {
    auto bytes = assets::lookup(e.key);
    ASSERT_TRUE(bytes) << e.key;
    // The recorded plain size must equal what decompression really yields.
    EXPECT_EQ(bytes->size(), e.plain_size) << e.key;
    EXPECT_TRUE(assets::contains(e.key));
    ++n;
  }
  EXPECT_EQ(n, assets::count());
  EXPECT_FALSE(assets::contains("/app-logos/myspace.svg"));
  // contains wants the exact key with its leading slash, unlike serve, which accepts index.html.
  EXPECT_FALSE(assets::contains("index.html"));
}

#ifdef PELLORA_EMBED_TOOL
// The embed tool on a small output folder: keys, hashes of the bridge scripts
// and of inline scripts only.
TEST(EmbedTool, HashesBridgeScriptsAndInlineScripts) {
  testing_support::TempDir dir;
  // Four cases in one page: a script with src is not hashed, an upper-case tag is, data-src does
  // not count as src, and a tag that merely begins with "script" is ignored.
  const std::string page =
      "<!doctype html><html><head><script type=\"module\" src=\"/a.js\"></script>"
      "<SCRIPT>console.log(1)</SCRIPT><script data-src=\"x\">let y = 2;</script>"
      "<scripted>no</scripted></head></html>";
  testing_support::write_file(dir / "dist/index.html", page);
  // A script holding only a newline still counts as inline, and the newline is what gets hashed.
  testing_support::write_file(dir / "dist/sub/page.html", "<script>\n</script>");
  testing_support::write_file(dir / "dist/a.js", "export {};");
  testing_support::write_file(dir / "page.js", "window.__PELLORA__ = {};\n");
  const auto out = dir / "table.cpp";
  // Arguments are the output file, the asset folder and then the bridge scripts. missing.js is
  // never created, and the tool must still succeed.
  const std::string cmd = std::string(PELLORA_EMBED_TOOL) + " " + out.string() + " " + (dir / "dist").string() +
                          " " + (dir / "page.js").string() + " " + (dir / "missing.js").string() + " > " +
                          (dir / "log").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string text = testing_support::read_file(out);
  // The closing brace right after the first hash shows that the missing script left no entry.
  EXPECT_NE(text.find("global_hashes[] = {\"" + csp_hash("window.__PELLORA__ = {};\n") + "\"sv, }"),
            std::string::npos);
  const auto page0 = "page_0[] = {\"" + csp_hash("console.log(1)") + "\"sv, \"" + csp_hash("let y = 2;") + "\"sv, }";
  EXPECT_NE(text.find(page0), std::string::npos) << text.substr(text.find("global_hashes"));
  EXPECT_NE(text.find("page_1[] = {\"" + csp_hash("\n") + "\"sv, }"), std::string::npos);
  EXPECT_NE(text.find("{\"/index.html\"sv, std::span<const std::string_view>(page_0, 2)}"), std::string::npos);
  EXPECT_NE(text.find("{\"/sub/page.html\"sv, std::span<const std::string_view>(page_1, 1)}"), std::string::npos);
  // The two pages and a.js; page.js is only hashed, not embedded.
  EXPECT_NE(text.find("std::span<const Entry>(entries, 3)"), std::string::npos);
  EXPECT_NE(testing_support::read_file(dir / "log").find("embedded 3 assets"), std::string::npos);

  // A dash in place of the folder, with no bridge script present, must still give a valid table
  // with no entries. It overwrites the same output file, which is why the first result was read
  // beforehand.
  ASSERT_EQ(std::system((std::string(PELLORA_EMBED_TOOL) + " " + out.string() + " - /nonexistent/a /nonexistent/b > /dev/null").c_str()), 0);
  EXPECT_NE(testing_support::read_file(out).find("std::span<const Entry>(entries, 0)"), std::string::npos);
}
#endif

}  // namespace
