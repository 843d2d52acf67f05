#pragma once
// Server-sent events: chunks of bytes of any size in, whole events out.
// One parser serves one HTTP answer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub::sse {

struct SseEvent {
  std::string event;  // "message" when the event named none
  std::string data;   // the data lines joined with "\n"
  std::optional<std::string> id;
  bool operator==(const SseEvent&) const = default;
};

class SseParser {
 public:
  // The events this chunk completes, in order of arrival.
  std::vector<SseEvent> feed(std::string_view chunk);

 private:
  // Reads the whole lines of `text`; answers how many bytes they took.
  std::size_t lines(std::string_view text, std::vector<SseEvent>& out);
  void line(std::string_view text, std::vector<SseEvent>& out);

  std::string buffer_;
  std::vector<std::string> data_;
  std::optional<std::string> event_;
  std::optional<std::string> id_;
};

}  // namespace hub::sse
