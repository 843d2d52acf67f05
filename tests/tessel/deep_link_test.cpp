/*
 * Runs connect links from raw text to the pending link that the main window collects. parse_url
 * turns text into a URL and parse turns that into a ConnectLink or a refusal text, with no window
 * involved. links_opened and texts_opened do the same for a whole delivery, store each good link
 * as the pending one, call on the host and write a line to the launch log. The pending link is
 * shared by the whole process and take empties it, so the delivery tests call take before they
 * begin.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/timeline.hpp"
#include "support/support.hpp"
#include "tessel/deep_link.hpp"

namespace {

using deep_link::ConnectLink;

// One row of the parse table. The whole expected is compared, so a refusal has to match its exact
// text.
struct LinkCase {
  std::string url;
  std::expected<ConnectLink, std::string> want;
};

std::expected<ConnectLink, std::string> err(std::string s) { return std::unexpected(std::move(s)); }

std::expected<ConnectLink, std::string> parse_text(const std::string& text) {
  auto url = deep_link::parse_url(text);
  // No row in the table wants this text, so a link that parse_url turns down shows up as a
  // mismatch instead of an empty result being dereferenced.
  if (!url) return err("<not a URL>");
  return deep_link::parse(*url);
}

TEST(DeepLink, ParseTable) {
  const std::string key50(50, 'k');
  // The rows pin the order of the checks as well as their texts. Length comes before scheme, and
  // the query is read from left to right: ?x=1&app=github&app=y is refused for x, not for the
  // second app. Values are checked after decoding, so %67ithub passes as github. An app or org may
  // have 64 characters but not 65. Refusals quote at most 40 characters and show a control or
  // non-ASCII character as one "?", so a%09b%C3%A9c reads a?b?c.
  const LinkCase cases[] = {
      {"pellora://connect?app=github", ConnectLink{"github", std::nullopt}},
      {"pellora://connect/?app=github&org=0a1b-2c", ConnectLink{"github", "0a1b-2c"}},
      {"pellora://connect?org=ABCDEF-09&app=google_docs", ConnectLink{"google_docs", "ABCDEF-09"}},
      {"pellora://connect?&&app=x&", ConnectLink{"x", std::nullopt}},
      {"pellora://connect?app=" + std::string(64, 'a'), ConnectLink{std::string(64, 'a'), std::nullopt}},
      {"pellora://connect?app=%67ithub", ConnectLink{"github", std::nullopt}},
      // A "%" that starts no escape is kept as it stands: the check of its part names it.
      {"pellora://connect?app=%zz", err("not an Tessel application: %zz")},
      {"pellora://connect?app=git%", err("not an Tessel application: git%")},
      {"pellora://connect?app=%7a%z", err("not an Tessel application: z%z")},
      {"pellora://connect?app=x&org=%2g", err("not an organization id: %2g")},
      {"pellora://connect?a%zz=1", err("unknown parameter: a%zz")},
      {"pellora://conn%zzect?app=x", err("not a connect link")},
      {"pellora://connect/%zz?app=x", err("a connect link has no path or fragment")},
      {"pellora://connect;%zz?app=x", err("not a connect link")},
      {"pellora://connect?app=GitHub", err("not an Tessel application: GitHub")},
      {"pellora://connect?app=" + std::string(65, 'a'), err("not an Tessel application: " + std::string(40, 'a'))},
      {"pellora://connect?app=", err("not an Tessel application: ")},
      {"pellora://connect?app", err("not an Tessel application: ")},
      {"pellora://connect?app=git+hub", err("not an Tessel application: git hub")},
      {"pellora://connect?app=a%0Ab", err("not an Tessel application: a?b")},
      {"pellora://connect?app=github&app=gitlab", err("app given twice")},
      {"pellora://connect?org=1&org=2&app=x", err("org given twice")},
      {"pellora://connect?app=github&x=1", err("unknown parameter: x")},
      {"pellora://connect?x=1&app=github&app=y", err("unknown parameter: x")},
      {"pellora://connect?" + key50 + "=1", err("unknown parameter: " + std::string(40, 'k'))},
      {"pellora://connect?a%09b%C3%A9c=1", err("unknown parameter: a?b?c")},
      {"pellora://connect?a%FFb=1", err("unknown parameter: a?b")},
      {"pellora://connect", err("no app")},
      {"pellora://connect?", err("no app")},
      {"pellora://connect?org=0a", err("no app")},
      {"pellora://connect?app=github#frag", err("a connect link has no path or fragment")},
      {"pellora://connect?app=github#", err("a connect link has no path or fragment")},
      {"pellora://connect/x?app=github", err("a connect link has no path or fragment")},
      {"pellora://connect//?app=github", err("a connect link has no path or fragment")},
      {"pellora://connect:80?app=github", err("a connect link has no user or port")},
      {"pellora://ann@connect?app=github", err("a connect link has no user or port")},
      {"pellora://:secret@connect?app=github", err("a connect link has no user or port")},
      {"pellora://other?app=github", err("not a connect link")},
      {"pellora://CONNECT?app=github", err("not a connect link")},
      {"pellora:connect?app=github", err("not a connect link")},
      {"https://connect?app=github", err("not a pellora: link")},
      {"pellorax://connect?app=github", err("not a pellora: link")},
      {"pellora://connect?app=github&org=" + std::string(65, 'a'), err("not an organization id: " + std::string(40, 'a'))},
      {"pellora://connect?app=github&org=0a1g", err("not an organization id: 0a1g")},
      {"pellora://connect?app=github&org=", err("not an organization id: ")},
      // The length is checked first, whatever else is wrong.
      {"https://x/?" + std::string(502, 'a'), err("link too long")},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the URL printed
  // with it tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(parse_text(c.url), c.want) << c.url;
}

TEST(DeepLink, LengthLimitIsOnTheWholeLink) {
  std::string base = "pellora://connect?app=github&org=0a&x=";
  // The base has 38 characters, so 474 y's bring the link to exactly 512, the longest that is
  // accepted.
  std::string at = base + std::string(512 - base.size(), 'y');
  ASSERT_EQ(at.size(), 512u);
  // Being refused for its parameter shows that the link got past the length check; one more
  // character changes the refusal.
  EXPECT_EQ(parse_text(at), err("unknown parameter: x"));
  EXPECT_EQ(parse_text(at + "y"), err("link too long"));
  // A "%" that starts no escape counts as the one character it is.
  std::string stray = "pellora://connect?app=%zz";
  // The stray link has 25 characters and is padded with 487. Were its "%" counted as an escaped
  // %25, this link would already be over the limit.
  std::string stray_at = stray + std::string(512 - stray.size(), 'y');
  // The quoted value is cut at 40 characters: the three of %zz and 37 y's.
  EXPECT_EQ(parse_text(stray_at), err("not an Tessel application: %zz" + std::string(37, 'y')));
  EXPECT_EQ(parse_text(stray_at + "y"), err("link too long"));
  // Parsing lowers the scheme and escapes the space as %20, while both stray percent signs stay as
  // they are.
  EXPECT_EQ(deep_link::parse_url("PELLORA://connect?app=%zz x%")->text, "pellora://connect?app=%zz%20x%");
}

TEST(DeepLink, OrgIdAndPrintable) {
  EXPECT_TRUE(deep_link::is_org_id("0123456789abcdefABCDEF-"));
  // 64 characters is the upper bound for an id, and the empty id below is refused as well.
  EXPECT_TRUE(deep_link::is_org_id(std::string(64, 'f')));
  EXPECT_FALSE(deep_link::is_org_id(std::string(65, 'f')));
  EXPECT_FALSE(deep_link::is_org_id(""));
  EXPECT_FALSE(deep_link::is_org_id("g"));
  EXPECT_FALSE(deep_link::is_org_id("a b"));
  EXPECT_EQ(deep_link::printable("a\tb~\x7f"), "a?b~?");
  // The two bytes C3 A9 form one character and give one "?", which leaves room for 39 of the 45
  // x's within the limit of 40.
  EXPECT_EQ(deep_link::printable("\xC3\xA9" + std::string(45, 'x')), "?" + std::string(39, 'x'));
  EXPECT_EQ(deep_link::printable(""), "");
}

TEST(DeepLink, JsonKeepsFieldOrderAndNullOrg) {
  // A missing org is written as null, not left out, so a reader finds both keys in either case.
  EXPECT_EQ(deep_link::to_json({"zoom", std::nullopt}).dump(), R"({"app":"zoom","org":null})");
  EXPECT_EQ(deep_link::to_json({"zoom", "0a"}).dump(), R"({"app":"zoom","org":"0a"})");
}

// Records what links_opened asks of the shell.
class RecordingHost : public dispatch::Host {
 public:
  // The calls these tests expect are emits and presents, so no channel is handed out.
  dispatch::ChannelPtr channel(std::uint64_t) override { return nullptr; }
  // Emits and presents go into one list, so a test can check their order relative to each other.
  void emit(std::string_view window, std::string_view event, const platform::Value& payload) override {
    calls.push_back(fmt::format("emit {} {} {}", window, event, payload.dump()));
  }
  void present(std::string_view window) override { calls.push_back(fmt::format("present {}", window)); }
  std::vector<std::string> calls;
};

// Each text must be a valid URL, since the result is dereferenced unchecked. Texts that may not
// parse go through texts_opened instead.
std::vector<deep_link::Url> urls(std::initializer_list<const char*> texts) {
  std::vector<deep_link::Url> out;
  for (auto t : texts) out.push_back(*deep_link::parse_url(t));
  return out;
}

TEST(DeepLink, LinksOpenedKeepsTheLastGoodLinkAndTellsMain) {
  testing_support::TempDir dir;
  ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  // The state directory is set before the timeline starts, because the test later reads launch.log
  // from under it.
  timeline::start();
  // Drops a link that an earlier test in this process may have left pending.
  deep_link::take();
  RecordingHost host;
  deep_link::links_opened(host, urls({"pellora://connect?app=github", "pellora://connect?app=Bad",
                                      "pellora://connect?app=slack&org=ab"}));
  deep_link::links_opened(host, {});
  // Two of the three links are good, and each brings one present followed by one emit; the refused
  // link and the empty delivery add nothing. The event's payload is null, so the link itself is
  // fetched with take.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"present main", "emit main connect-link null", "present main",
                                                   "emit main connect-link null"}));
  // The later good link replaced github, which was never taken. Taking slack empties the slot, so
  // the second take finds nothing.
  EXPECT_EQ(deep_link::take(), (ConnectLink{"slack", "ab"}));
  EXPECT_EQ(deep_link::take(), std::nullopt);

  // A refused link leaves the pending one alone.
  deep_link::links_opened(host, urls({"pellora://connect?app=zoom"}));
  deep_link::links_opened(host, urls({"pellora://connect:1?app=x"}));
  EXPECT_EQ(deep_link::take(), (ConnectLink{"zoom", std::nullopt}));

  auto log = testing_support::read_file(dir / "Pellora/launch.log");
  // A good link is logged with its app, a refused one with the same text that parse gives.
  for (const char* line : {"ms deep link: connect github\n", "ms deep link refused: not an Tessel application: Bad\n",
                           "ms deep link: connect slack\n", "ms deep link refused: a connect link has no user or port\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

TEST(DeepLink, ADeliveryRefusesEachBadTextOnItsOwn) {
  testing_support::TempDir dir;
  ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  timeline::start();
  deep_link::take();
  RecordingHost host;
  // A bad escape, a text that is no URL at all, and good links around them.
  deep_link::texts_opened(host, {"pellora://connect?app=github", "pellora://connect?app=%zz", "not a url",
                                 "pellora://connect?app=slack"});
  EXPECT_EQ(host.calls, (std::vector<std::string>{"present main", "emit main connect-link null", "present main",
                                                   "emit main connect-link null"}));
  EXPECT_EQ(deep_link::take(), (ConnectLink{"slack", std::nullopt}));
  // A bad one last leaves the good one before it pending.
  deep_link::texts_opened(host, {"pellora://connect?app=zoom", "https://x/%zz"});
  // The last text parses as a URL and is refused for its scheme, so zoom is still the pending
  // link.
  EXPECT_EQ(deep_link::take(), (ConnectLink{"zoom", std::nullopt}));
  deep_link::texts_opened(host, {});
  // Four calls came from the first delivery and two from zoom; the empty delivery made none.
  EXPECT_EQ(host.calls.size(), 6u);

  auto log = testing_support::read_file(dir / "Pellora/launch.log");
  std::vector<std::string> notes;
  // Collects the deep link lines in log order. Each match starts at "ms ", so adding 3 to the
  // position skips those characters and taking 3 off the length stops the text just before the
  // newline. The increment moves the search past the current match.
  for (std::size_t at = 0; (at = log.find("ms deep link", at)) != std::string::npos; ++at)
    notes.push_back(log.substr(at + 3, log.find('\n', at) - at - 3));
  EXPECT_EQ(notes, (std::vector<std::string>{"deep link: connect github",
                                             "deep link refused: not an Tessel application: %zz",
                                             "deep link refused: not a URL", "deep link: connect slack",
                                             "deep link: connect zoom", "deep link refused: not a pellora: link"}))
      << log;
}

TEST(DeepLink, TakeConnectLinkThroughTheHarnessAnswersNull) {
  auto r = testing_support::call("take_connect_link", platform::Value::object());
  // Having no link pending is an ordinary answer of null with exit code 0, not an error.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.last(), platform::Value({{"answer", nullptr}}));
}

}  // namespace
