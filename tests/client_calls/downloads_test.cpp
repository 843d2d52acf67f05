// Link downloads: the link and address checks, the hop loop through a
// stand-in network, and the real network against a server on loopback.
#include "client_calls/downloads.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <fmt/format.h>
#include <thread>

#include "gate/changes.hpp"
#include "support/support.hpp"
#include "toolkit/paths.hpp"

namespace fs = std::filesystem;
namespace dl = client_calls::downloads;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using V = platform::Value;
using namespace std::chrono_literals;

namespace {

// A fixed clock handed to `save`, so ticket expiry doesn't depend on when the test runs.
const std::uint64_t NOW = 1'800'000'000;

// The ticket is valid for 60 more seconds at NOW, so a case that uses these arguments is never
// refused for its expiry.
V args(const std::string& url, const std::string& path = "got/file.bin") {
  return {{"ticket", "t-1"}, {"url", url}, {"expires_at", NOW + 60}, {"path", path}};
}

// A scripted body: chunks, and what runs before each one is handed out.
class ScriptBody : public dl::Body {
 public:
  std::deque<std::string> chunks;
  std::function<void()> before_end;
  // Hands out the chunks in order and ignores the timeout. `before_end` runs once the queue is
  // empty: all bytes have been delivered, but the reader hasn't yet been told that the body is
  // over. That gap is where a test can change the folder.
  dl::Got next(std::string& out, std::chrono::milliseconds) override {
    if (chunks.empty()) {
      if (before_end) before_end();
      return dl::Got::end;
    }
    out = std::move(chunks.front());
    chunks.pop_front();
    return dl::Got::chunk;
  }
};

struct Scripted {
  std::uint16_t status = 200;
  std::optional<std::string> location;
  std::optional<std::uint64_t> length;
  std::vector<std::string> chunks;
};

// The defaults give an empty answer with no Location and no stated length, so a case spells out
// only what it is about.
Scripted reply(std::uint16_t status, std::optional<std::string> location = std::nullopt,
               std::optional<std::uint64_t> length = std::nullopt, std::vector<std::string> chunks = {}) {
  return {status, std::move(location), length, std::move(chunks)};
}

// The replaceable network: answers by URL, names by table.
class FakeNet : public dl::Net {
 public:
  std::map<std::string, Scripted> answers;
  std::map<std::string, std::vector<std::string>> names;
  std::vector<std::string> asked;
  std::function<void()> before_end;
  // The addresses and the timeout are ignored, and a URL without a script fails like a refused
  // connection. Chunks are copied, not moved, so one answer can serve several downloads.
  // `before_end` is copied into the body here, so a test must set it before it calls `save`.
  std::expected<dl::Head, dl::GetError> get(const std::string& url, const std::vector<std::string>&,
                                            std::chrono::milliseconds) override {
    asked.push_back(url);
    auto it = answers.find(url);
    if (it == answers.end()) return std::unexpected(dl::GetError{"connection refused"});
    auto body = std::make_unique<ScriptBody>();
    for (auto& c : it->second.chunks) body->chunks.push_back(c);
    body->before_end = before_end;
    return dl::Head{it->second.status, it->second.location, it->second.length, std::move(body)};
  }
  // A name missing from the table fails with the host in front of the reason, and that text
  // reaches the user's message in the "no name" case.
  std::expected<std::vector<std::string>, std::string> resolve(const std::string& host) override {
    auto it = names.find(host);
    if (it == names.end()) return std::unexpected(host + ": Name or service not known");
    return it->second;
  }
};

// Folds success and refusal into one string, so a table can state either outcome in a single
// `want` column.
std::string message(const client_calls::Outcome& o) { return o.ok() ? o.value().dump() : o.message(); }

dl::Progress ignore() {
  return [](std::uint64_t, std::optional<std::uint64_t>) {};
}

}  // namespace

TEST(Downloads, LinksAndAddressesAreChecked) {
  struct Link {
    std::string url, want;  // want: the host, or the refusal
  } links[] = {
      {"https://example.com/a", "example.com"},
      {"https://example.com:443/a", "example.com"},
      {"https://[2606:4700::1]/x", "2606:4700::1"},
      {"https://example.com:8443/a", "only a link on the standard https port (443) is downloaded"},
      {"http://example.com/a", "only an https link is downloaded"},
      {"ftp://example.com/a", "only an https link is downloaded"},
      {"https://me@example.com/a", "a link with a user or a password in it is not downloaded"},
      {"https://:pw@example.com/a", "a link with a user or a password in it is not downloaded"},
  };
  for (const auto& l : links) {
    auto host = dl::checked(l.url);
    EXPECT_EQ(host ? *host : host.error().message(), l.want) << l.url;
  }
  struct Address {
    std::string address;
    bool pub;
  } addresses[] = {
      {"8.8.8.8", true},         {"2606:4700::1", true},   {"127.0.0.1", false},    {"::1", false},
      {"::ffff:10.0.0.1", false}, {"::ffff:8.8.8.8", true}, {"fe80::1", false},      {"2001:db8::1", false},
      {"10.1.2.3", false},       {"100.64.0.1", false},    {"169.254.1.1", false},  {"172.31.255.255", false},
      {"172.32.0.1", true},      {"192.168.1.1", false},   {"198.19.0.1", false},   {"224.0.0.1", false},
      {"255.255.255.255", false}, {"0.1.2.3", false},       {"2002::1", false},      {"2001:0:1::1", false},
      {"fc00::1", false},        {"not an address", false},
  };
  for (const auto& a : addresses) EXPECT_EQ(dl::is_public(a.address), a.pub) << a.address;

  // Having the key is enough, whatever its value: a number as `url` or a null `ticket` still marks
  // the call as a link download, so that it gets the link's own refusals.
  EXPECT_TRUE(dl::is_link({{"url", 1}}));
  EXPECT_TRUE(dl::is_link({{"ticket", nullptr}}));
  EXPECT_FALSE(dl::is_link({{"file_id", "f"}}));
  // Sizes round to the nearest megabyte: 1572864 bytes is exactly 1.5 MB and becomes 2, while
  // 524287 is one byte under half and becomes 0.
  EXPECT_EQ(dl::mb(1572864), "2 MB");
  EXPECT_EQ(dl::mb(524287), "0 MB");
  EXPECT_EQ(dl::progress_line(1572864, 3145728), "downloaded 2 MB of 3 MB\n");
  // Without a stated length the line leaves out the total.
  EXPECT_EQ(dl::progress_line(0, std::nullopt), "downloaded 0 MB\n");
}

TEST(Downloads, TheHopLoopAndItsRefusals) {
  struct Case {
    std::string name;
    std::function<void(FakeNet&)> script;
    V args;
    std::string want;
  };
  // A working site, used also by cases that must be refused before the network matters. If the
  // check under test were skipped, the download would succeed and the case would fail.
  auto ok = [](FakeNet& n) {
    n.names["a.example"] = {"93.184.216.34"};
    n.answers["https://a.example/f"] = reply(200, std::nullopt, 5, {"he", "llo"});
  };
  // These cases run with a limit of 10 bytes, which is why the size messages speak of 0 MB.
  std::vector<Case> cases = {
      {"no ticket", ok, {{"url", "https://a.example/f"}, {"expires_at", NOW + 1}, {"path", "x"}},
       "a link is downloaded only with the Pellora server's ticket for it"},
      {"no url", ok, {{"ticket", "t"}, {"expires_at", NOW + 1}, {"path", "x"}}, "the ticket came without its link"},
      {"expired", ok, {{"ticket", "t"}, {"url", "https://a.example/f"}, {"expires_at", NOW - 1}, {"path", "x"}},
       "the download's ticket expired: read the file with the app again"},
      {"negative expiry", ok, {{"ticket", "t"}, {"url", "https://a.example/f"}, {"expires_at", -1}, {"path", "x"}},
       "the download's ticket expired: read the file with the app again"},
      {"plain http", ok, args("http://a.example/f"), "only an https link is downloaded"},
      {"no name", [](FakeNet&) {}, args("https://nowhere.example/f"),
       "couldn't find the link's server: nowhere.example: Name or service not known"},
      {"one private address among several",
       [](FakeNet& n) { n.names["a.example"] = {"93.184.216.34", "10.0.0.1"}; }, args("https://a.example/f"),
       "10.0.0.1 is a private or reserved address: links are downloaded only from the internet"},
      {"literal loopback", ok, args("https://127.0.0.1/f"),
       "127.0.0.1 is a private or reserved address: links are downloaded only from the internet"},
      {"redirect to a private address",
       [](FakeNet& n) {
         n.names["a.example"] = {"93.184.216.34"};
         // The target's address is checked again after the redirect. `inside.example` has a name
         // but no scripted answer, so actually asking it would give "connection refused" instead
         // of the expected refusal.
         n.names["inside.example"] = {"192.168.0.10"};
         n.answers["https://a.example/f"] = reply(302, "https://inside.example/f");
       },
       args("https://a.example/f"),
       "192.168.0.10 is a private or reserved address: links are downloaded only from the internet"},
      {"redirect without a location", [](FakeNet& n) {
         n.names["a.example"] = {"93.184.216.34"};
         n.answers["https://a.example/f"] = reply(301);
       },
       args("https://a.example/f"), "the link answered 301 without saying where to"},
      {"404", [](FakeNet& n) {
         n.names["a.example"] = {"93.184.216.34"};
         n.answers["https://a.example/f"] = reply(404);
       },
       args("https://a.example/f"), "the link answered 404"},
      {"403", [](FakeNet& n) {
         n.names["a.example"] = {"93.184.216.34"};
         n.answers["https://a.example/f"] = reply(403);
       },
       args("https://a.example/f"),
       "the link answered 403 (the app's link may have expired: read the file with the app again)"},
      {"stated length over the limit", [](FakeNet& n) {
         n.names["a.example"] = {"93.184.216.34"};
         // The stated 11 bytes are over the limit of 10, so the refusal comes from the header
         // alone: the body here is empty and could not trigger it.
         n.answers["https://a.example/f"] = reply(200, std::nullopt, 11, {});
       },
       args("https://a.example/f"), "the file is over 0 MB (PELLORA_MAX_DOWNLOAD): not downloaded"},
      {"body over the limit", [](FakeNet& n) {
         n.names["a.example"] = {"93.184.216.34"};
         // No length is stated, so the bytes have to be counted as they arrive: 10 still fit, and
         // the eleventh ends the download.
         n.answers["https://a.example/f"] = reply(200, std::nullopt, std::nullopt, {"0123456789", "x"});
       },
       args("https://a.example/f"), "the file is over 0 MB (PELLORA_MAX_DOWNLOAD): not downloaded"},
      {"body short of its length", [](FakeNet& n) {
         n.names["a.example"] = {"93.184.216.34"};
         // Three bytes arrive of the nine promised. Both numbers are under the limit, so only the
         // comparison with the stated length can catch this.
         n.answers["https://a.example/f"] = reply(200, std::nullopt, 9, {"abc"});
       },
       args("https://a.example/f"), "the download broke off at 0 MB of 0 MB"},
      {"exactly the limit", [](FakeNet& n) {
         n.names["a.example"] = {"93.184.216.34"};
         // The limit is inclusive: 5 + 5 = 10 bytes pass with a limit of 10.
         n.answers["https://a.example/f"] = reply(200, std::nullopt, 10, {"01234", "56789"});
       },
       args("https://a.example/f"), R"({"path":"got/file.bin","created":true,"bytes":10,"name":"file.bin","source":"link"})"},
  };
  for (const auto& c : cases) {
    TempDir t;
    FakeNet net;
    c.script(net);
    // The null pointer means that no journal keeps the change, 10 is the size limit and NOW the
    // clock.
    auto out = dl::save(c.args, t.path(), net, ignore(), nullptr, 10, NOW);
    EXPECT_EQ(message(out), c.want) << c.name;
    // Whatever happened, no temporary file stays behind.
    if (fs::exists(t / "got")) {
      for (const auto& e : fs::directory_iterator(t / "got")) EXPECT_EQ(e.path().filename(), "file.bin") << c.name;
    }
  }
}

TEST(Downloads, ThreeRedirectsAreFollowedAndAFourthIsNot) {
  for (int redirects : {3, 4}) {
    TempDir t;
    FakeNet net;
    net.names["a.example"] = {"93.184.216.34"};
    // For three redirects this scripts r3 to r2, r2 to r1 and r1 to r0. The Location is just `r2`,
    // so it has to be resolved against the URL that sent it before the next request can find its
    // answer.
    for (int i = redirects; i > 0; --i) net.answers[fmt::format("https://a.example/r{}", i)] = reply(307, fmt::format("r{}", i - 1));
    net.answers["https://a.example/r0"] = reply(200, std::nullopt, 2, {"ok"});
    auto out = dl::save(args(fmt::format("https://a.example/r{}", redirects), "book.tar.gz"), t.path(), net, ignore(),
                        nullptr, 100, NOW);
    if (redirects == 3) {
      ASSERT_TRUE(out.ok()) << out.message();
      // The archive kind comes from the path's name, with both parts of `.tar.gz` kept. The two
      // bytes saved are no archive at all.
      EXPECT_EQ(out.value()["archive"], "tar.gz");
      EXPECT_EQ(read_file(t / "book.tar.gz"), "ok");
    } else {
      EXPECT_EQ(out.message(), "the link redirects more than 3 times");
    }
  }
}

TEST(Downloads, NothingIsEverWrittenOverAFile) {
  TempDir t;
  FakeNet net;
  net.names["a.example"] = {"93.184.216.34"};
  net.answers["https://a.example/f"] = reply(200, std::nullopt, 3, {"new"});
  // This file is there before the download starts, unlike `late.txt` below, which is written by
  // the hook.
  write_file(t / "here.txt", "mine");
  EXPECT_EQ(message(dl::save(args("https://a.example/f", "here.txt"), t.path(), net, ignore(), nullptr, 100, NOW)),
            "here.txt exists: pick another path");
  // A file that shows up while the body arrives stays as it is.
  net.before_end = [&] { write_file(t / "late.txt", "theirs"); };
  // The hook runs after the last byte, when any check made before the download has already passed.
  // The path therefore has to be checked once more when the finished file is put in place.
  EXPECT_EQ(message(dl::save(args("https://a.example/f", "late.txt"), t.path(), net, ignore(), nullptr, 100, NOW)),
            "late.txt appeared while it downloaded: pick another path");
  EXPECT_EQ(read_file(t / "late.txt"), "theirs");
  // The two entries are `here.txt` and `late.txt`, so neither refused download left a temporary
  // file beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
  // A path that leaves the folder gets the same message as `shape` gives for it, so the wording is
  // compared without being repeated here.
  EXPECT_EQ(message(dl::save(args("https://a.example/f", "../out.txt"), t.path(), net, ignore(), nullptr, 100, NOW)),
            message(client_calls::shape("../out.txt").error()));
}

// A downloaded file is a change of the chat: listed, and undone, like a write.
TEST(Downloads, TheDownloadedFileIsInTheChatsJournal) {
  TempDir t;
  // The chat's folder is a subfolder, which keeps the journal's own files outside the folder whose
  // changes are listed. `canonical` resolves any symbolic links in the temporary path first.
  const auto root = fs::canonical(t.path()) / "chat";
  fs::create_directories(root);
  FakeNet net;
  net.names["a.example"] = {"93.184.216.34"};
  net.answers["https://a.example/f"] = reply(200, std::nullopt, 3, {"new"});
  auto journal = changes::Journal::of(t / "config", "w1", "s1");
  ASSERT_TRUE(journal) << journal.error();
  // The journal is passed by pointer and stays owned by the test, which goes on to list and undo
  // through the same object.
  auto saved = dl::save(args("https://a.example/f"), root, net, ignore(), &*journal, 100, NOW);
  ASSERT_TRUE(saved.ok()) << message(saved);
  auto listed = journal->list(root);
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["path"], "got/file.bin");
  EXPECT_EQ(listed[0]["change"], "created");
  // The file is still as the download left it. Undoing a created file means removing it, as the
  // checks below show.
  EXPECT_EQ(listed[0]["changed_since"], false);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(journal->undo(root, "got/file.bin", false)));
  EXPECT_FALSE(fs::exists(root / "got/file.bin"));

  // When the journal can't keep it, the file is not saved, and nothing is left.
  write_file(t / "blocked", "a file where the journal's folder would go");
  auto stuck = changes::Journal::of(t / "blocked", "w1", "s1");
  // Creating the journal succeeds even though a plain file is in the way. The trouble shows only
  // when `save` tries to keep the change, and that is the failure wanted here.
  ASSERT_TRUE(stuck);
  EXPECT_EQ(message(dl::save(args("https://a.example/f"), root, net, ignore(), &*stuck, 100, NOW)),
            "got/file.bin: couldn't keep it for undo, so it wasn't saved: Not a directory");
  // `is_empty` throws for a missing path, so this also needs the folder `got` to exist. Neither
  // the file nor a temporary one may be in it.
  EXPECT_TRUE(fs::is_empty(root / "got"));
}

namespace {

// A plain-http server on 127.0.0.1 standing in for an https site.
class Site {
 public:
  Site() {
    // `/r/3` leads through `/r/2` and `/r/1` to `/r/0`, which answers 200. The Location is a bare
    // path, so the client has to keep the host it came from.
    server_.Get("/r/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content("landed", "text/plain");
      res.status = 302;
      res.set_header("Location", fmt::format("/r/{}", n - 1));
    });
    server_.Get("/bytes/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'b'), "application/octet-stream");
    });
    server_.Get("/private", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "https://10.0.0.7/x");
    });
    server_.Get("/late", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock g(m_);
      // Holds back the whole answer, headers included, so the client's wait for the head runs out.
      // The 10 seconds are an upper bound in case the flag is never set.
      cv_.wait_for(g, 10s, [this] { return stopping_; });
      res.set_content("too late", "text/plain");
    });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        // Four bytes go out and then nothing, so the client has its head and some data before the
        // silence. That exercises the stall limit, not the wait for the head.
        sink.write("part", 4);
        std::unique_lock g(m_);
        cv_.wait_for(g, 10s, [this] { return stopping_; });
        return false;
      });
    });
    // Binding before the thread starts makes the port known at once. The constructor then waits
    // until the server is running, so a test can send requests straight away.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // The order matters. The flag is set under the lock and the waiters are woken first, because a
  // handler still waiting would hold up the shutdown for up to 10 seconds. The thread must be
  // joined before the members go, since destroying a joinable `std::thread` ends the program.
  ~Site() {
    {
      std::lock_guard g(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

// `timing()` hands out a reference to shared settings, so short limits would carry over into later
// tests. The destructor restores the defaults even when an assertion leaves the test early.
struct TimingGuard {
  ~TimingGuard() { dl::timing() = dl::Timing{}; }
};

}  // namespace

TEST(Downloads, TheRealNetworkOnLoopback) {
  Site site;
  TimingGuard guard;
  // Short limits keep the two blocking routes quick to test. 300 ms shows as `0 s` in the stall
  // message.
  dl::timing().stall = 300ms;
  dl::timing().head = 300ms;
  auto web = dl::Web::loopback_for_tests(site.port());
  struct Case {
    std::string url;
    std::uint64_t max;
    std::string want;
  } cases[] = {
      {"https://localhost/r/3", 100, R"({"path":"got/file.bin","created":true,"bytes":6,"name":"file.bin","source":"link"})"},
      {"https://localhost/r/4", 100, "the link redirects more than 3 times"},
      {"https://localhost/private", 100,
       "10.0.0.7 is a private or reserved address: links are downloaded only from the internet"},
      {"https://localhost/bytes/1000", 1000,
       R"({"path":"got/file.bin","created":true,"bytes":1000,"name":"file.bin","source":"link"})"},
      {"https://localhost/bytes/1001", 1000, "the file is over 0 MB (PELLORA_MAX_DOWNLOAD): not downloaded"},
      {"https://localhost/stall", 1000, "the download stalled (0 s without a byte)"},
      {"https://localhost/late", 1000, "the link's server didn't answer in time"},
  };
  for (const auto& c : cases) {
    TempDir t;
    std::vector<std::string> lines;
    // The callback turns the counts into the lines a user would see, and a successful download
    // must report at least once, even one of six bytes.
    auto out = dl::save(args(c.url), t.path(), web, [&](std::uint64_t d, std::optional<std::uint64_t> n) {
      lines.push_back(dl::progress_line(d, n));
    }, nullptr, c.max, NOW);
    EXPECT_EQ(message(out), c.want) << c.url;
    if (out.ok()) {
      EXPECT_EQ(fs::file_size(t / "got/file.bin"), out.value()["bytes"].get<std::uint64_t>());
      EXPECT_FALSE(lines.empty());
    }
    if (fs::exists(t / "got")) {
      for (const auto& e : fs::directory_iterator(t / "got")) EXPECT_EQ(e.path().filename(), "file.bin") << c.url;
    }
  }
}
