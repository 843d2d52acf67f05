/*
 * Tests the updater from its parts up to a whole install. First come version parsing, offers,
 * endpoint addresses and minisign signatures, called directly. Then the harness runs the real
 * commands in a separate process against a local https Hub, with settings, key and installed
 * program in a temporary folder. Tests steer a run by changing the Hub's fields under its lock
 * beforehand. check_update and install_update have to share one run, because the install takes up
 * the offer that the check left in that process.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "app/minisign.hpp"
#include "app/updates.hpp"
#include "app/updater.hpp"
#include "hub/https_server.hpp"
#include "hub/settings.hpp"
#include "support/support.hpp"

namespace {

using platform::Value;
using testing_support::TempDir;

// --- versions and offers ---

TEST(Updates, VersionsParseOnlyThreePlainNumbers) {
  // An empty want means the text must be refused.
  struct Case {
    const char* text;
    std::optional<updates::Version> want;
  };
  // White space around the text is dropped, but not a sign, a prefix, a suffix or a leading zero.
  // The largest 64-bit number still parses; one more is refused instead of wrapping round to 0.
  for (auto c : std::vector<Case>{{"1.2.3", updates::Version{1, 2, 3}},
                                  {"  0.10.0\n", updates::Version{0, 10, 0}},
                                  {"18446744073709551615.0.0", updates::Version{18446744073709551615ull, 0, 0}},
                                  {"18446744073709551616.0.0", std::nullopt},
                                  {"v1.2.3", std::nullopt},
                                  {"+1.2.3", std::nullopt},
                                  {"1.2", std::nullopt},
                                  {"1.2.3.", std::nullopt},
                                  {"1.2.3.4", std::nullopt},
                                  {"1.2.3-beta", std::nullopt},
                                  {"1.02.3", std::nullopt},
                                  {"1..3", std::nullopt}})
    EXPECT_EQ(updates::parse_version(c.text), c.want) << c.text;
}

TEST(Updates, OffersOnlyNewerVersionsWithCheckedDownloadPaths) {
  // Without a path the release has no "app" entry at all, which must still give an offer, just one
  // without a download.
  auto release = [](const char* v, Value path = nullptr) {
    Value r = {{"version", v}, {"notes", "fixes"}};
    if (!path.is_null()) r["app"] = {{"path", path}};
    return r;
  };
  // No offer for the same version, for an older one (9 is less than 24, though "9" sorts after "2"
  // as text), for two numbers only, or for a version that is not text.
  EXPECT_FALSE(updates::offer_on(false, "https://hub", "0.3.24", release("0.3.24")));
  EXPECT_FALSE(updates::offer_on(false, "https://hub", "0.3.24", release("0.3.9")));
  EXPECT_FALSE(updates::offer_on(false, "https://hub", "0.3.24", release("1.0")));
  EXPECT_FALSE(updates::offer_on(false, "https://hub", "0.3.24", Value{{"version", 1}}));
  // Compared number by number: 10 beats 9 in the middle place, whatever the last place holds.
  EXPECT_TRUE(updates::offer_on(false, "https://hub", "0.9.99", release("0.10.0")));

  // Slashes at the end of the Hub's address are dropped before the path is added, so the link has
  // a single one.
  auto o = updates::offer_on(false, "https://hub//", "0.3.24", release("0.3.25", "/downloads/p.tar.gz"));
  ASSERT_TRUE(o);
  EXPECT_EQ(updates::to_json(*o).dump(),
            R"({"current":"0.3.24","version":"0.3.25","notes":"fixes","download_url":"https://hub/downloads/p.tar.gz","installable":false})");
  // A path that climbs with "..", lies outside /downloads/, names no file there or is not text
  // costs the offer its link, not the offer itself.
  for (Value bad : {Value("/downloads/../x"), Value("/other/p.tar.gz"), Value("/downloads"), Value(5)})
    EXPECT_EQ(updates::offer_on(false, "https://hub", "0.3.24", release("0.3.25", bad))->download_url, std::nullopt)
        << bad;
  Value windows = {{"version", "0.3.25"}, {"windows", {{"path", "/downloads/win.zip"}}}, {"app", "not an object"}};
  // The first argument picks the entry: true reads "windows", false reads "app". Here "app" has
  // the wrong type, so the next check gets an offer without a link.
  EXPECT_EQ(updates::offer_on(true, "https://hub", "0.3.24", windows)->download_url, "https://hub/downloads/win.zip");
  EXPECT_EQ(updates::offer_on(false, "https://hub", "0.3.24", windows)->download_url, std::nullopt);
  EXPECT_EQ(updates::offer_on(false, "https://hub", "0.3.24", Value{{"version", "0.3.25"}, {"notes", 3}})->notes, "");
}

TEST(Updates, EndpointPlaceholdersAreFilledAlsoWhenEncoded) {
  EXPECT_EQ(updater::endpoint_for("https://h/updates/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64", "0.3.24"),
            "https://h/updates/linux/x86_64/0.3.24");
  // %7B and %7D are the encoded braces. This address has no place for the version, and none is
  // added.
  EXPECT_EQ(updater::endpoint_for("https://h/u/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D", "linux", "x86_64", "1"),
            "https://h/u/linux/x86_64");
}

// --- minisign ---

std::string b64(std::string_view bytes) {
  // Base64 takes 4 characters for each 3 bytes begun, and EVP_EncodeBlock also writes a closing
  // NUL. For 10 bytes that is 16 + 1; the resize below cuts the NUL off again.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A signing key, written out as the minisign tool writes its files.
struct Signer {
  // Owned by this object: created in the constructor and freed in the destructor.
  EVP_PKEY* key = nullptr;
  // The 8-byte key id, the same for every Signer. Two signers therefore differ in their keys
  // alone, and a mix-up cannot be noticed by the id.
  std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~Signer() { EVP_PKEY_free(key); }
  std::string sign_raw(std::string_view msg) const {
    std::string sig(64, '\0');
    std::size_t len = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing; OpenSSL signs such a message in one
    // call.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(msg.data()), msg.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  // The setting: base64 of the public-key file.
  std::string public_setting() const {
    std::string pk(32, '\0');
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pk.data()), &len);
    // The inner line holds 2 + 8 + 32 = 42 bytes: algorithm, id and key. The comment shows the
    // id's bytes from last to first. The whole file is then encoded once more to fit in a setting.
    return b64("untrusted comment: minisign public key 0807060504030201\n" + b64("Ed" + id + pk) + "\n");
  }
  // base64 of a signature file over the BLAKE2b-512 of the bytes (minisign's default).
  std::string signature(std::string_view bytes, std::string comment = "timestamp:1767139200\tfile:pellora.tar.gz") const {
    std::string digest(64, '\0');
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &n, EVP_blake2b512(), nullptr);
    std::string sig = sign_raw(digest);
    // The global signature covers the first signature and the comment together, so a comment
    // cannot be changed or moved to another signature unnoticed.
    std::string global = sign_raw(sig + comment);
    // "ED" says that the digest was signed, not the bytes themselves; the key line keeps "Ed". The
    // reader depends on this order of four lines.
    return b64("untrusted comment: signature from minisign secret key\n" + b64("ED" + id + sig) +
               "\ntrusted comment: " + comment + "\n" + b64(global) + "\n");
  }
};

TEST(Minisign, AcceptsOnlyTheSignedBytesUnderTheirKey) {
  Signer signer, other;
  std::string bytes = "package bytes";
  auto sig = signer.signature(bytes);
  // On success verify returns the trusted comment, which the updater goes on to read the version
  // from.
  EXPECT_EQ(minisign::verify(signer.public_setting(), sig, bytes).value_or("not verified"),
            "timestamp:1767139200\tfile:pellora.tar.gz");
  EXPECT_EQ(minisign::comment_field("timestamp:1\tversion:0.3.25", "version"), "0.3.25");
  // Fields are split at tabs and named by the text before their first colon. This second field is
  // called "file", so the "version:" inside it does not count.
  EXPECT_EQ(minisign::comment_field("timestamp:1\tfile:version:0.3.25", "version"), std::nullopt);
  EXPECT_EQ(minisign::verify(signer.public_setting(), sig, "package bytez").error(),
            "the signature does not match the package");
  // Another key with the same id: the signature does not hold.
  EXPECT_FALSE(minisign::verify(other.public_setting(), sig, bytes));
  EXPECT_FALSE(minisign::verify(signer.public_setting(), "", bytes));
  EXPECT_FALSE(minisign::verify("", sig, bytes));

  // A trusted comment changed after signing is caught by the global signature.
  auto text_of = [](const std::string& b) {
    std::string out(b.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(b.data()),
                            static_cast<int>(b.size()));
    // EVP_DecodeBlock counts padding as zero bytes, so the length can be up to two too large. The
    // file's text ends with a line break, so stripping the zeros loses nothing real.
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
  };
  auto file = text_of(sig);
  auto at = file.find("file:pellora");
  ASSERT_NE(at, std::string::npos);
  // Twelve characters replace twelve, so just the comment's text changes and both signatures stay
  // as they were. The decoded file is passed on without base64, and verify still gets as far as
  // judging the comment.
  file.replace(at, 12, "file:evilsss");
  EXPECT_EQ(minisign::verify(signer.public_setting(), file, bytes).error(),
            "the signature's trusted comment was altered");
}

// --- check and install through the harness, against an https Hub ---

std::string machine() {
  // The updater's address contains the machine name, so the Hub's route has to be built from the
  // same one.
  struct utsname u {};
  ::uname(&u);
  return u.machine;
}

// A small Hub with three routes: the latest release, the signed offer and the package. Handlers
// run on the server's threads while tests change the answers, so the plain fields are used under
// the lock; the counter is atomic and can be read without it.
struct UpdateHub {
  test_hub::HttpsServer server;
  std::mutex lock;
  // "updater":true is what makes the program go on to ask the update endpoint.
  std::string latest = R"({"version":"0.3.25","notes":"new","app":{"path":"/downloads/pellora.tar.gz"},"updater":true})";
  int endpoint_status = 200;
  std::string endpoint_version = "0.3.25";
  std::string package, signature;
  std::atomic<int> requests{0};

  UpdateHub() {
    server.get("/releases/latest", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      std::lock_guard g(lock);
      res.set_content(latest, "application/json");
    });
    // The path ends in the version of the running program, 0.3.24, not the one on offer. A request
    // with another version would miss this route.
    server.get("/updates/linux/" + machine() + "/0.3.24", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      std::lock_guard g(lock);
      // Any other status is sent without a body, as 204 needs for "nothing newer".
      if (endpoint_status != 200) {
        res.status = endpoint_status;
        return;
      }
      Value v = {{"version", endpoint_version}, {"notes", "new"}, {"url", server.base() + "/pkg.tar.gz"},
                 {"signature", signature}};
      res.set_content(v.dump(), "application/json");
    });
    server.get("/pkg.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      std::lock_guard g(lock);
      res.set_content(package, "application/gzip");
    });
    // Started last, when the routes are in place.
    server.start();
  }
};

class UpdaterHarness : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it, and members are initialised in the
  // order of declaration.
  TempDir tmp;
  Signer signer;
  UpdateHub hub;
  std::filesystem::path config = tmp / "config/ai.vantorel.pellora";
  std::filesystem::path target = tmp / "install/pellora";
  std::filesystem::path ran = tmp / "ran.txt";

  // Lays out an installed old program, the Hub's address, the public key and a packed new program.
  // It finishes before a test sends its first request.
  void SetUp() override {
    std::filesystem::create_directories(target.parent_path());
    testing_support::write_file(target, "the old program\n");
    ASSERT_TRUE(hub::settings::save(config, hub.server.base()));
    testing_support::write_file(config / "update-key.pub", signer.public_setting() + "\n");
    // The new program: a script that records how it was started.
    auto pkg_dir = tmp / "pkg";
    std::filesystem::create_directories(pkg_dir);
    // Prints its own path and each argument on a line of its own, which lets a test compare
    // exactly how it was restarted.
    testing_support::write_file(pkg_dir / "pellora",
                                "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + ran.string() + "'\n");
    // tar records the mode, so the unpacked program can be run.
    std::filesystem::permissions(pkg_dir / "pellora", std::filesystem::perms(0755));
    // With -C the archive holds plain "pellora" at its top, without the temporary path.
    std::string cmd = "tar -czf '" + (tmp / "pkg.tar.gz").string() + "' -C '" + pkg_dir.string() + "' pellora";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    hub.package = testing_support::read_file(tmp / "pkg.tar.gz");
    hub.signature = signer.signature(hub.package, SIGNED_AS_NEW);
  }
  // The trusted comment of the offered version's package.
  static constexpr const char* SIGNED_AS_NEW = "timestamp:1767139200\tfile:pellora.tar.gz\tversion:0.3.25";

  std::map<std::string, std::string> env() {
    return {{"XDG_CONFIG_HOME", (tmp / "config").string()},
            {"HOME", tmp.path().string()},
            {"XDG_STATE_HOME", (tmp / "state").string()},
            {"PELLORA_TEST_CA", hub.server.ca_file().string()},
            {"PELLORA_TEST_UPDATE_TARGET", target.string()}};
  }
  // The second install shows what the first one left behind: after a failure the offer must be
  // gone. The calls go in one run because the offer lives in that process.
  testing_support::CallResult check_then_install() {
    return testing_support::call_many(Value::array({Value::array({"check_update", Value::object()}),
                                                    Value::array({"install_update", Value::object()}),
                                                    Value::array({"install_update", Value::object()})}),
                                      env());
  }
};

TEST_F(UpdaterHarness, InstallsTheVerifiedPackageAndRestartsWithTheSameArguments) {
  auto calls = Value::array({Value::array({"check_update", Value::object()}), Value::array({"install_update", Value::object()})});
  auto r = testing_support::call_many(calls, env());
  ASSERT_GE(r.lines.size(), 1u) << r.stderr_text;
  EXPECT_EQ(r.lines[0]["answer"].dump(),
            Value({{"current", "0.3.24"}, {"version", "0.3.25"}, {"notes", "new"},
                   {"download_url", hub.server.base() + "/downloads/pellora.tar.gz"}, {"installable", true}})
                .dump());
  // install_update never answers: the program was replaced and started again.
  EXPECT_EQ(r.lines.size(), 1u) << r.lines.back().dump();
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  // The first line is $0, the installed path; the rest are the original arguments. The JSON of the
  // calls comes back unchanged.
  EXPECT_EQ(testing_support::read_file(ran), target.string() + "\n--calls\n" + calls.dump() + "\n");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  // Nothing is left beside the installed program.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

// Each round spoils one thing and expects the same outcome: an error, the old program untouched,
// nothing started and no leftover file beside it.
TEST_F(UpdaterHarness, ATamperedPackageOrSignatureInstallsNothingAndHoldsNothing) {
  auto original = hub.package;
  for (int round = 0; round < 3; ++round) {
    {
      // The lock is held for this block only. Keeping it during the run would block the Hub's
      // handlers while the run waits for them.
      std::lock_guard g(hub.lock);
      // Starts again from good values, so a round does not inherit the damage of the one before.
      hub.package = original;
      hub.signature = signer.signature(original, SIGNED_AS_NEW);
      // One flipped bit in the middle of the package; the signature is still the right one.
      if (round == 0) hub.package[hub.package.size() / 2] ^= 1;
      if (round == 1) hub.signature = signer.signature(original + "x", SIGNED_AS_NEW);
      // The right bytes signed by a fresh key with the same id, so the signature itself has to be
      // checked to notice it.
      if (round == 2) hub.signature = Signer().signature(original, SIGNED_AS_NEW);
    }
    auto r = check_then_install();
    ASSERT_EQ(r.lines.size(), 3u) << r.stderr_text;
    // The check still calls it installable: the signature is not judged until the install.
    EXPECT_EQ(r.lines[0]["answer"]["installable"], true) << round;
    EXPECT_TRUE(r.lines[1]["error"].get<std::string>().starts_with("the update failed: ")) << r.lines[1];
    // The failed install has dropped the offer, so it cannot be tried again without a new check.
    EXPECT_EQ(r.lines[2]["error"], "no update to install: check again");
    EXPECT_EQ(testing_support::read_file(target), "the old program\n");
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
  }
}

// The offer is not signed, only the package: an older package, validly signed
// by the right key, offered as the new version installs nothing.
TEST_F(UpdaterHarness, AnOlderSignedPackageOfferedAsNewerInstallsNothing) {
  // The signed version must equal the offered one as text. An older version and the running one
  // are refused, as is a comment with no version. Two version fields count as none, since neither
  // can be preferred, and a trailing space is part of the value, so "0.3.25 " is not 0.3.25.
  const struct {
    const char* comment;
    const char* error;
  } cases[] = {
      {"timestamp:1760000000\tfile:pellora.tar.gz\tversion:0.3.20",
       "the update failed: the signature is for version 0.3.20, not the offered 0.3.25"},
      {"timestamp:1760000000\tfile:pellora.tar.gz\tversion:0.3.24",
       "the update failed: the signature is for version 0.3.24, not the offered 0.3.25"},
      {"timestamp:1760000000\tfile:pellora.tar.gz",
       "the update failed: the signature names no version (version: in its trusted comment)"},
      {"version:0.3.25\tversion:0.3.20",
       "the update failed: the signature names no version (version: in its trusted comment)"},
      {"version:0.3.25 ", "the update failed: the signature is for version 0.3.25 , not the offered 0.3.25"},
  };
  for (const auto& c : cases) {
    {
      // Signed with the right key over the right bytes, so the comment is the one thing the
      // install can object to.
      std::lock_guard g(hub.lock);
      hub.signature = signer.signature(hub.package, c.comment);
    }
    auto r = check_then_install();
    ASSERT_EQ(r.lines.size(), 3u) << r.stderr_text;
    EXPECT_EQ(r.lines[0]["answer"]["installable"], true) << c.comment;
    EXPECT_EQ(r.lines[1]["error"], c.error) << c.comment;
    EXPECT_EQ(testing_support::read_file(target), "the old program\n");
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
  }
}

TEST_F(UpdaterHarness, NothingNewerOrNothingSignedIsNotInstallable) {
  {
    std::lock_guard g(hub.lock);
    hub.endpoint_status = 204;
  }
  auto r = check_then_install();
  ASSERT_EQ(r.lines.size(), 3u) << r.stderr_text;
  EXPECT_EQ(r.lines[0]["answer"]["installable"], false);
  // A check that finds nothing installable leaves no offer, so the install stops before any
  // download.
  EXPECT_EQ(r.lines[1]["error"], "no update to install: check again");
  {
    std::lock_guard g(hub.lock);
    hub.endpoint_status = 200;
    // The space is ignored when the version is parsed, so there is still an offer, but the
    // endpoint's "0.3.25" is not the same text and the update is not installable.
    hub.latest = R"({"version":"0.3.25 ","updater":true})";  // same version, other text
  }
  r = testing_support::call("check_update", Value::object(), env());
  EXPECT_EQ(r.last()["answer"]["installable"], false) << r.stderr_text;
  {
    std::lock_guard g(hub.lock);
    hub.latest = R"({"version":"0.3.25","updater":"true"})";  // not the value true: the endpoint is not asked
  }
  int before = hub.requests;
  r = testing_support::call("check_update", Value::object(), env());
  EXPECT_EQ(r.last()["answer"]["installable"], false);
  // One request is the latest release alone; asking the endpoint would have made it two.
  EXPECT_EQ(hub.requests - before, 1);
  {
    std::lock_guard g(hub.lock);
    // The version already running: the answer is null, not an offer marked as not installable.
    hub.latest = R"({"version":"0.3.24","updater":true})";
  }
  EXPECT_EQ(testing_support::call("check_update", Value::object(), env()).last(), Value({{"answer", nullptr}}));
}

TEST_F(UpdaterHarness, NoKeySettingMeansNotInstallable) {
  // The user still hears of the new version. The reason it cannot be installed goes to stderr, not
  // into the answer.
  std::filesystem::remove(config / "update-key.pub");
  auto r = check_then_install();
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0]["answer"]["installable"], false);
  EXPECT_NE(r.stderr_text.find("pellora: the updater could not check " + hub.server.base() + ": no update key is set"),
            std::string::npos)
      << r.stderr_text;
}

TEST_F(UpdaterHarness, WithoutSettingsNothingIsAsked) {
  // This file held the Hub's address. Without it the answer is null, and the counter shows that no
  // request went out.
  std::filesystem::remove(config / "settings.json");
  EXPECT_EQ(testing_support::call("check_update", Value::object(), env()).last(), Value({{"answer", nullptr}}));
  EXPECT_EQ(hub.requests, 0);
}

}  // namespace
