/*
 * Follows one chat turn from its request to its ending event. follow_turn builds a Run, whose go
 * loop makes one connection per call of once and decides whether a failure is worth another.
 * Within a connection, chunks pass through the SSE parser, take filters and collects the events,
 * and hand_on gives them to the sink. The turn id and last event number outlive a connection,
 * because the next request is built from them.
 */
#include "hub/turns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "hub/sse.hpp"
#include "hub/timing.hpp"

namespace hub::turns {
namespace {

using Clock = std::chrono::steady_clock;

void deliver(const dispatch::ChannelPtr& sink, const platform::Value& v) {
  if (!sink) return;
  try {
    sink->send(v);
  } catch (...) {
    // A channel that cannot take a message never fails the turn.
  }
}

// Of the HTTP statuses only 502, 503 and 504 are worth a reconnection; an error carrying no status
// counts as 0 and is final.
bool retryable(const HubError& e) {
  switch (e.kind()) {
    case HubError::Kind::Unreachable:
    case HubError::Kind::Stream: return true;
    case HubError::Kind::Rejected:
    case HubError::Kind::Http: {
      auto s = e.status().value_or(0);
      return s == 502 || s == 503 || s == 504;
    }
    default: return false;
  }
}

// How one request ended.
struct Ended {
  enum { done, failed, fatal } how;
  std::optional<HubError> error;
};

class Run {
 public:
  // Members are initialised in the order they are declared, so f_ has to stay ahead of last_ and
  // streamed_, which read from it after f was moved away.
  Run(const HubClient& c, Follow f, const dispatch::ChannelPtr& sink)
      : client_(c), f_(std::move(f)), sink_(sink), last_(f_.after), streamed_(f_.turn_id.has_value()) {}

  std::expected<void, HubError> go() {
    const auto& t = timing();
    for (;;) {
      Ended e = once();
      if (e.how == Ended::done) return {};
      // For a new turn streamed_ stays false until the POST gets an accepted answer, so a post
      // that fails before that is reported, not sent a second time.
      if (e.how == Ended::fatal || !streamed_ || !retryable(*e.error)) return std::unexpected(*e.error);
      auto now = t.clock();
      if (!first_failure_) first_failure_ = now;
      // The pause doubles from one unit and is capped at ten: attempts 0 to 4 give 1, 2, 4, 8 and
      // 10 units. The inner min also keeps the shift small however long the retries go on.
      auto delay = t.backoff_unit * std::min<long long>(1LL << std::min(attempt_, 4u), 10);
      if (now - *first_failure_ > t.give_up) return std::unexpected(HubError::stream(std::string(GIVE_UP)));
      ++attempt_;
      deliver(sink_, reconnecting_event(f_.session_id, attempt_));
      t.pause(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
    }
  }

 private:
  static Ended failed(HubError e) { return {Ended::failed, std::move(e)}; }

  Ended once() {
    http::Request r;
    std::string path;
    if (f_.turn_id) {
      r.method = "GET";
      path = fmt::format("/sessions/{}/turns/{}/events?after={}", f_.session_id, *f_.turn_id, last_);
    } else if (f_.body) {
      r.method = "POST";
      path = fmt::format("/sessions/{}/turns", f_.session_id);
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = platform::sorted(*f_.body).dump();
    } else {
      return {Ended::fatal, HubError::refused("no turn to follow")};
    }
    auto url = relay_url(client_.base(), path);
    if (!url) return {Ended::fatal, url.error()};
    r.url = *url;
    // Taken before the stream is read, because a turn_start in a POST's own stream fills turn_id
    // midway, and that stream's events must not be filtered as replays.
    bool reattached = f_.turn_id.has_value();
    r.headers.push_back(bearer(client_.token()));
    r.headers.emplace_back("Accept", "text/event-stream");

    auto answer = check(http::send(r));
    if (!answer) {
      // A 404 on re-attaching means the turn is no longer there, so the sink gets the gone event
      // and the call succeeds. The same answer to a POST is an ordinary error.
      if (answer.error().kind() == HubError::Kind::NotFound && reattached) {
        deliver(sink_, gone_event(f_.session_id));
        return {Ended::done, std::nullopt};
      }
      return failed(answer.error());
    }
    streamed_ = true;
    sse::SseParser parser;
    std::string chunk;
    for (;;) {
      switch ((*answer)->next(chunk, timing().silence)) {
        case http::Answer::Got::silent: return failed(HubError::stream("the stream fell silent"));
        case http::Answer::Got::end: return failed(HubError::stream("the stream closed before the turn's end"));
        case http::Answer::Got::failed: return failed(HubError::stream(chunk));
        case http::Answer::Got::chunk: break;
      }
      // Any chunk counts as life, even one that completes no event, so the backoff and the give-up
      // window start afresh with the next failure.
      attempt_ = 0;
      first_failure_.reset();
      // The events of one read go to the channel together.
      bool ended = false;
      // Reading stops at the ending event; later events in the same chunk are dropped, while those
      // before it still go out through hand_on.
      for (const auto& ev : parser.feed(chunk))
        if ((ended = take(ev, reattached))) break;
      hand_on();
      if (ended) return {Ended::done, std::nullopt};
    }
  }

  void hand_on() {
    if (out_.empty()) return;
    auto texts = std::move(out_);
    out_.clear();
    if (!sink_) return;
    try {
      sink_->send_texts(std::move(texts));
    } catch (...) {
      // A channel that cannot take a message never fails the turn.
    }
  }

  // Passes one event on; true when it ends the turn. The event's text is read
  // once and handed on as its sorted text; only the top-level "type" and
  // "turn_id" are looked at.
  bool take(const sse::SseEvent& ev, bool reattached) {
    auto text = reader_.read(ev.data);
    if (!text) return false;
    if (ev.id) {
      if (auto n = event_number(*ev.id)) {
        // A re-attached stream may repeat events: with last_ at 7, numbers 6 and 7 are skipped and
        // 8 is passed on. Events without a usable number are not filtered.
        if (reattached && *n <= last_) return false;
        last_ = std::max(last_, *n);
      }
    }
    auto type = reader_.top_string("type");
    if (type == "turn_start") {
      if (auto id = reader_.top_string("turn_id")) f_.turn_id = std::move(*id);
    }
    bool ends = type == "message_done" || type == "error";
    if (sink_) out_.push_back(std::move(*text));
    return ends;
  }

  const HubClient& client_;
  Follow f_;
  dispatch::ChannelPtr sink_;
  std::uint64_t last_;
  bool streamed_;
  unsigned attempt_ = 0;
  std::optional<Clock::time_point> first_failure_;
  platform::SortedText reader_;
  std::vector<std::string> out_;  // the current read's events, in order
};

}  // namespace

std::optional<std::uint64_t> event_number(std::string_view id) {
  if (id.starts_with('+')) id.remove_prefix(1);
  // A lone "+" is empty by now and is refused, as is a second sign.
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec != std::errc() || p != id.data() + id.size()) return std::nullopt;
  return n;
}

platform::Value reconnecting_event(const std::string& session_id, unsigned attempt) {
  platform::Sorted v = {{"type", "reconnecting"}, {"session_id", session_id}, {"attempt", attempt}};
  return platform::sorted(v);
}

platform::Value gone_event(const std::string& session_id) {
  platform::Sorted v = {{"type", "error"},
                        {"session_id", session_id},
                        {"kind", "gone"},
                        {"retryable", false},
                        {"message", std::string(GONE_MESSAGE)}};
  return platform::sorted(v);
}

std::expected<void, HubError> follow_turn(const HubClient& client, Follow follow, const dispatch::ChannelPtr& sink) {
  return Run(client, std::move(follow), sink).go();
}

}  // namespace hub::turns
