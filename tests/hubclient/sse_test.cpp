#include <gtest/gtest.h>

#include "hub/sse.hpp"

using hub::sse::SseEvent;
using hub::sse::SseParser;

namespace {

// Every rule of the reader in one stream: CRLF lines, comments, two data
// lines, a bare "data", event and id without data (forgotten), ids not carried
// over, a lone CR kept, characters of two, three and four bytes.
const std::string FIXTURE =
    ": a comment\r\n"
    "event: token\r\n"
    "id: 1\r\n"
    "data: {\"text\":\"caf\xC3\xA9\"}\r\n"
    "\r\n"
    "data: first\n"
    "data:second\n"
    "data\n"
    "retry: 10\n"
    "\n"
    "event: forgotten\n"
    "id: 99\n"
    "\n"
    "data: \xE2\x82\xAC and \xF0\x9F\x98\x80\n"
    "id: 7\n"
    "event: a\n"
    "event: b\n"
    "\n"
    "data:  two spaces\rkept\n"
    "\n"
    "data: unfinished";

const std::vector<SseEvent> EXPECTED = {
    {"token", "{\"text\":\"caf\xC3\xA9\"}", "1"},
    {"message", "first\nsecond\n", std::nullopt},
    {"b", "\xE2\x82\xAC and \xF0\x9F\x98\x80", "7"},
    {"message", " two spaces\rkept", std::nullopt},
};

}  // namespace

TEST(SseReader, SameEventsWhereverTheChunksAreSplit) {
  {
    SseParser whole;
    EXPECT_EQ(whole.feed(FIXTURE), EXPECTED);
  }
  for (std::size_t cut = 0; cut <= FIXTURE.size(); ++cut) {
    SseParser p;
    auto got = p.feed(FIXTURE.substr(0, cut));
    auto rest = p.feed(FIXTURE.substr(cut));
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, EXPECTED) << "split at byte " << cut;
  }
  SseParser bytewise;
  std::vector<SseEvent> got;
  for (char c : FIXTURE)
    for (auto& e : bytewise.feed(std::string(1, c))) got.push_back(e);
  EXPECT_EQ(got, EXPECTED);
}

TEST(SseReader, AnEventEndsOnlyAtItsBlankLine) {
  SseParser p;
  EXPECT_TRUE(p.feed("data: a\n").empty());
  EXPECT_TRUE(p.feed("data: \xC3").empty());  // half a character waits for its line
  auto got = p.feed("\xA9\n\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "a\n\xC3\xA9");
  EXPECT_EQ(got[0].event, "message");
  EXPECT_FALSE(got[0].id.has_value());
}

TEST(SseReader, InvalidBytesBecomeReplacementCharacters) {
  SseParser p;
  auto got = p.feed("data: a\xFF" "b\n\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, "a\xEF\xBF\xBD" "b");
}
