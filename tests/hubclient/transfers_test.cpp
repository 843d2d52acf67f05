// Chat file uploads and downloads and the resumable zip upload, against the
// stand-in Hub on loopback.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "fixture.hpp"
#include "hub/client.hpp"
#include "hub/timing.hpp"

namespace fs = std::filesystem;
using hubtest::HubTest;
using platform::Value;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// `EVP_Digest` sets `n` to 32 for SHA-256, which gives 64 hex digits. Comparing digests keeps a
// failed check on a 20 MB file down to two short strings.
std::string sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

// Bytes that differ by position, so a chunk in the wrong place shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // The product is shifted by 13 and cut to its low byte: positions 0, 1 and 2 give 0x00, 0xBB and
  // 0x77. The result depends only on the position, so a second call with the same size can serve
  // as the expected bytes.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}

class Transfers : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    // Waits between retries shrink to a millisecond unit, so the tests that run through several
    // failures do not sleep for real. This reaches only clients in this process.
    hub::timing().zip_retry_unit = std::chrono::milliseconds(1);
  }
  // Talks to the Hub directly with the token given here, so tests that use it need neither
  // settings nor `sign_in`.
  hub::HubClient client() const { return hub::HubClient(hub_.url(), "tok-A"); }
  // The (sent, total) pairs in the order reported. They add up over a whole test, so an empty list
  // at the end covers every upload given `record()`.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  hub::HubClient::Progress record() {
    // The callback holds `this`, so it must not be used after the fixture is gone.
    return [this](std::uint64_t a, std::uint64_t b) { calls.emplace_back(a, b); };
  }
  // Counts each PATCH the Hub received, the refused ones too, which is how retries become visible.
  // `clear_requests` starts the list afresh.
  std::vector<std::size_t> chunk_sizes() const {
    std::vector<std::size_t> out;
    for (const auto& r : hub_.requests())
      if (r.method == "PATCH") out.push_back(r.body.size());
    return out;
  }
  hubtest::TimingGuard timing_guard;
};

}  // namespace

TEST_F(Transfers, UploadFileSendsPiecesWithProgressAndKeepsTheLimit) {
  sign_in();
  struct Case {
    std::size_t size;
    std::vector<Value> progress;
  };
  // Progress comes after each piece of 65,536 bytes: 100,000 bytes make one full piece and one of
  // 34,464, hence two messages. An empty file has no piece and no message, yet still becomes a
  // file on the Hub.
  const std::vector<Case> cases = {
      {0, {}},
      {100000, {{{"sent", 65536}, {"total", 100000}}, {{"sent", 100000}, {"total", 100000}}}},
      {26214400, {}},  // exactly the limit: 400 pieces, checked by count below
  };
  for (const auto& c : cases) {
    auto path = dir_.path() / fmt::format("doc-{}.txt", c.size);
    auto bytes = pattern(c.size);
    write_file(path, bytes);
    auto out = call("upload_file", {{"sessionId", "s1"}, {"path", path.string()}, {"onProgress", "__CHANNEL__:3"}});
    ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
    auto answer = out.last()["answer"];
    ASSERT_TRUE(answer.contains("file_id")) << out.last();
    EXPECT_EQ(hub_.file_bytes(answer["file_id"]), bytes);
    std::vector<Value> progress;
    for (const auto& l : out.lines)
      if (l.contains("channel")) progress.push_back(l["message"]);
    if (c.size == 26214400) {
      // 26,214,400 / 65,536 is exactly 400, so the last piece is a full one and no empty piece may
      // follow it.
      ASSERT_EQ(progress.size(), 400u);
      EXPECT_EQ(progress.front(), Value({{"sent", 65536}, {"total", 26214400}}));
      EXPECT_EQ(progress.back(), Value({{"sent", 26214400}, {"total", 26214400}}));
    } else {
      EXPECT_EQ(progress, c.progress) << c.size;
    }
  }
  auto uploads = hub_.requests_to("/files");
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.back().part("session_id")->content, "s1");
  EXPECT_EQ(uploads.back().part("file")->file_name, "doc-26214400.txt");

  // One byte over: refused before anything is read or sent.
  hub_.clear_requests();
  auto big = dir_.path() / "big.bin";
  write_file(big, "");
  // Gives the file its size without writing content. It is one byte over, and the error still
  // reads 25.0 MB because the size is rounded to one decimal.
  fs::resize_file(big, 26214401);
  auto over = call("upload_file", {{"sessionId", "s1"}, {"path", big.string()}, {"onProgress", "__CHANNEL__:3"}});
  EXPECT_EQ(over.last(), Value({{"error", "big.bin is 25.0 MB; the limit is 25 MB."}}));
  EXPECT_TRUE(hub_.requests_to("/files").empty());
  // A folder is refused in the system's own words, with just its last path component in front, not
  // the full path.
  EXPECT_EQ(call("upload_file", {{"sessionId", "s1"}, {"path", dir_.path().string()}, {"onProgress", "__CHANNEL__:3"}})
                .last()["error"],
            dir_.path().filename().string() + ": Is a directory");
}

TEST_F(Transfers, AnUploadNameThatIsNotUtf8IsFile) {
  // The byte 0xFF cannot occur in UTF-8, and the whole name is then replaced, ending included. A
  // valid name keeps its accents and loses only the folders before it.
  EXPECT_EQ(hub::upload_name("/tmp/a\xff.txt"), "file");
  EXPECT_EQ(hub::upload_name("/tmp/résumé.pdf"), "résumé.pdf");
}

TEST_F(Transfers, SaveFileWritesTheChatFileOverTheChosenPath) {
  sign_in();
  // The id holds a slash and a question mark. Unless both are percent-encoded, the slash would
  // split the path and the question mark would begin a query, so the request would name something
  // else.
  hub_.put_file("s1", "a/b?c", "notes.md", "new text");
  auto target = dir_.path() / "chosen.md";
  // The old text is longer than the new one, so a write that did not cut the file would leave its
  // tail behind.
  write_file(target, "old and longer text");
  auto saved = call("save_file", {{"fileId", "a/b?c"}, {"path", target.string()}});
  EXPECT_EQ(saved.last(), Value({{"answer", nullptr}})) << saved.last();
  EXPECT_EQ(read_file(target), "new text");
  EXPECT_EQ(hub_.requests_to("/files/").back().target, "/files/a%2Fb%3Fc/content");
  // The missing parent folders are not created: the save fails and names the full path.
  auto bad = call("save_file", {{"fileId", "a/b?c"}, {"path", (dir_.path() / "no/such/x").string()}});
  EXPECT_EQ(bad.last()["error"], (dir_.path() / "no/such/x").string() + ": No such file or directory");
}

TEST_F(Transfers, ResumableUploadGoesThroughA503AndA409ToTheSameBytes) {
  auto path = dir_.path() / "site.zip";
  auto bytes = pattern(20000000);
  write_file(path, bytes);
  hub_.script_chunks({{503}, {409, true}});
  auto done = client().upload_workspace_zip_file("s1", "site.zip", path, "export", record());
  ASSERT_TRUE(done) << done.error().display();
  ASSERT_TRUE(done->contains("file_id"));
  EXPECT_EQ(sha256(*hub_.file_bytes((*done)["file_id"])), sha256(bytes));
  // The first chunk goes out three times: refused with 503, refused with 409, then taken. One more
  // full chunk and the remaining 3,222,784 bytes complete 8,388,608 × 2 + 3,222,784 = 20,000,000.
  EXPECT_EQ(chunk_sizes(), (std::vector<std::size_t>{8388608, 8388608, 8388608, 8388608, 3222784}));
  auto create = hub_.requests_to("/sessions/s1/workspace-zips/uploads").front().json();
  EXPECT_EQ(create["name"], "site.zip");
  EXPECT_EQ(create["size"], 20000000);
  EXPECT_EQ(create["purpose"], "export");
  // retry, resync, then two accepted chunks, then the finishing one.
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(calls, (std::vector<P>{{0, 20000000}, {0, 20000000}, {8388608, 20000000}, {16777216, 20000000},
                                   {20000000, 20000000}}));
}

TEST_F(Transfers, ResumableUploadRetriesFiveFailuresAndGivesUpOnTheSixth) {
  auto path = dir_.path() / "a.zip";
  write_file(path, pattern(1000));
  struct Case {
    int failures;
    bool ok;
  };
  // The limit is tested from both sides: with five faults the sixth try succeeds, with six the
  // upload ends and hands back the Hub's last answer instead of a general message.
  for (auto c : {Case{5, true}, Case{6, false}}) {
    std::vector<test_hub::Hub::ChunkFault> f(c.failures, {503});
    hub_.script_chunks(f);
    auto done = client().upload_workspace_zip_file("s1", "a.zip", path, "preview", nullptr);
    EXPECT_EQ(done.has_value(), c.ok) << c.failures;
    if (!c.ok) {
      EXPECT_EQ(done.error(), hub::HubError::rejected(503, "scripted 503"));
    }
    // Removes any fault not yet used, so one case cannot disturb the next.
    hub_.script_chunks({});
  }
  // Unlike a 503, these answers are final: one PATCH is sent and the upload ends.
  for (int status : {401, 413, 422}) {
    hub_.clear_requests();
    hub_.script_chunks({{status}});
    auto done = client().upload_workspace_zip_file("s1", "a.zip", path, "preview", nullptr);
    EXPECT_FALSE(done) << status;
    EXPECT_EQ(chunk_sizes().size(), 1u) << status;
  }
}

TEST_F(Transfers, AHubWhoseOffsetNeverMovesEndsTheUpload) {
  auto path = dir_.path() / "a.zip";
  write_file(path, pattern(3000));
  // With chunks of 1,000 the 3,000 bytes would need three, but the Hub goes on reporting offset 0.
  // Ten rounds without movement end the upload, one PATCH each, so a wrong offset cannot keep it
  // going for good.
  hub_.upload_create_extra({{"chunk", 1000}});
  hub_.lie_offset(0);
  auto stuck = client().upload_workspace_zip_file("s1", "a.zip", path, "export", nullptr);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().display(), "stream: a.zip: the server's offset stayed at 0 for 10 rounds");
  EXPECT_EQ(chunk_sizes().size(), 10u);

  // The whole zip sent, then a status with neither file nor offset: a few
  // restarts, then the end.
  hub_.clear_requests();
  hub_.lie_offset(3000, true);
  auto restarts = client().upload_workspace_zip_file("s1", "a.zip", path, "export", nullptr);
  ASSERT_FALSE(restarts);
  // Being sent back has its own limit of 3, apart from the ten rounds without movement above.
  EXPECT_EQ(restarts.error().display(),
            "stream: a.zip: the server sent the upload back to an earlier offset more than 3 times");
}

TEST_F(Transfers, TheHubsChunkSizeIsCappedAndDefaults) {
  struct Case {
    Value chunk;
    std::size_t first;
  };
  auto path = dir_.path() / "a.zip";
  // Larger than the 67,108,864-byte cap, so a capped first chunk is a full one. With a smaller
  // file the chunk would end at the end of the file and the cap would not show.
  write_file(path, pattern(70000000));
  hub_.keep_bodies(true);
  // Zero, a string and a floating-point number are not usable sizes and give the default of 8 MiB,
  // even 1e12 with its large value. Only a real integer that is too large is cut to 64 MiB.
  for (const auto& c : {Case{Value(0), 8388608}, Case{Value("x"), 8388608}, Case{Value(1e12), 8388608},
                        Case{Value(std::uint64_t(1) << 40), 67108864}}) {
    hub_.clear_requests();
    hub_.upload_create_extra({{"chunk", c.chunk}});
    auto done = client().upload_workspace_zip_file("s1", "a.zip", path, "export", nullptr);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(chunk_sizes().front(), c.first) << c.chunk;
  }
}

TEST_F(Transfers, AHubWithoutResumableUploadsTakesTheZipInOneRequest) {
  hub_.resumable_uploads(false);
  auto path = dir_.path() / "a.zip";
  auto bytes = pattern(26214400);
  write_file(path, bytes);
  auto done = client().upload_workspace_zip_file("s1", "a.zip", path, "export", record());
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(hub_.file_bytes((*done)["file_id"]), bytes);
  // The single request reports no progress although a callback was passed.
  EXPECT_TRUE(calls.empty());
  auto part = *hub_.requests_to("/sessions/s1/workspace-zips").back().part("file");
  EXPECT_EQ(part.content_type, "application/zip");

  // One byte over the limit of the single request. The create is still sent, as its answer is what
  // shows that the Hub takes no resumable uploads; only then does this limit apply.
  fs::resize_file(path, 26214401);
  hub_.clear_requests();
  auto over = client().upload_workspace_zip_file("s1", "a.zip", path, "export", nullptr);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "too_large: a.zip is over 25 MB, the most this Pellora server takes");
  EXPECT_EQ(hub_.requests().size(), 1u);  // only the create
}

TEST_F(Transfers, DownloadToAFileKeepsItsLimitAndLeavesNothingBehind) {
  hub_.put_file("s1", "f1", "a.zip", pattern(5000));
  auto target = dir_.path() / "got.zip";
  struct Case {
    std::uint64_t limit;
    bool ok;
  };
  // With no umask to narrow it, the mode the file is created with shows.
  struct Umask {
    // The umask belongs to the whole process, so the destructor puts it back at the end of the
    // inner block and only the download runs without one.
    mode_t old = ::umask(0);
    ~Umask() { ::umask(old); }
  };
  for (auto c : {Case{5000, true}, Case{4999, false}}) {
    // The download refuses a target that exists, so the file of the first case has to go before
    // the second.
    fs::remove(target);
    std::expected<void, hub::HubError> got;
    {
      Umask none;
      got = client().download_file_to("f1", target, c.limit);
    }
    EXPECT_EQ(got.has_value(), c.ok) << c.limit;
    // The limit is inclusive: 5,000 bytes pass at 5,000. At 4,999 the download fails and must not
    // leave a partial file. The message counts whole megabytes, hence 0 MB.
    EXPECT_EQ(fs::exists(target), c.ok);
    if (c.ok) {
      EXPECT_EQ(read_file(target), pattern(5000));
      // The user's file: nobody else on this computer reads it.
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_EQ(got.error().display(), "the file is over 0 MB");
    }
  }
  write_file(target, "mine");
  // The limit is large enough here, so the refusal comes from the existing file alone. `save_file`
  // differs: it replaces the file the user chose.
  auto exists = client().download_file_to("f1", target, 5000);
  ASSERT_FALSE(exists);
  EXPECT_EQ(read_file(target), "mine");  // never over an existing file
}

TEST_F(Transfers, WorkspaceUploadSendsAFileOfTheSaveFolderAndIndexesIt) {
  sign_in();
  auto saved = dir_.path() / "Documents/Pellora/Chat/report.pdf";
  write_file(saved, "pdf bytes");
  auto out = call("workspace_upload", {{"sessionId", "s1"}, {"path", saved.string()}, {"onProgress", "__CHANNEL__:2"}});
  auto answer = out.last()["answer"];
  ASSERT_TRUE(answer.contains("file_id")) << out.last();
  EXPECT_EQ(hub_.file_bytes(answer["file_id"]), "pdf bytes");
  auto index = Value::parse(read_file(config() / "workspace.json"));
  // The index maps the Hub's file id to the resolved path, so the expected path is made canonical
  // as well; a link in the temporary folder's path would otherwise make them differ.
  EXPECT_EQ(index["files"][answer["file_id"].get<std::string>()], fs::canonical(saved).string());
  EXPECT_EQ(out.lines.front()["message"], Value({{"sent", 9}, {"total", 9}}));

  auto outside = dir_.path() / "elsewhere.txt";
  write_file(outside, "x");
  // Being readable is not enough: a path outside the save folder is refused by name.
  auto refused = call("workspace_upload", {{"sessionId", "s1"}, {"path", outside.string()}, {"onProgress", "__CHANNEL__:2"}});
  EXPECT_EQ(refused.last(), Value({{"error", outside.string() + ": not a file of your Pellora folder"}}));
}

TEST_F(Transfers, AZipTheHubHoldsAlreadyGoesWithoutAChunk) {
  struct Case {
    std::size_t size;
    Value extra;
  };
  Value held = Value::object();
  held["offset"] = 1000;
  // Two ways to have nothing left to send: an empty zip, and a create answer whose offset of 1,000
  // already equals the size. Both must end with a file id and without a PATCH, so no progress is
  // reported either.
  for (const auto& c : {Case{0, Value::object()}, Case{1000, held}}) {
    hub_.clear_requests();
    hub_.upload_create_extra(c.extra);
    auto path = dir_.path() / "held.zip";
    write_file(path, std::string(c.size, '\0'));
    auto done = client().upload_workspace_zip_file("s1", "held.zip", path, "export", record());
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_TRUE(chunk_sizes().empty()) << c.size;
    EXPECT_EQ(hub_.file_bytes((*done)["file_id"])->size(), c.size);
  }
  EXPECT_TRUE(calls.empty());
}
