#include "hub/sse.hpp"

#include "platform/text.hpp"

namespace hub::sse {

std::vector<SseEvent> SseParser::feed(std::string_view chunk) {
  std::vector<SseEvent> out;
  // A line begun in an earlier chunk is completed in the buffer; whole lines
  // of this chunk are read where they stand, and only its unfinished tail is kept.
  if (!buffer_.empty()) {
    auto lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
      buffer_.append(chunk);
      return out;
    }
    buffer_.append(chunk.substr(0, lf + 1));
    chunk.remove_prefix(lf + 1);
    lines(buffer_, out);
    buffer_.clear();
  }
  buffer_.assign(chunk.substr(lines(chunk, out)));
  return out;
}

std::size_t SseParser::lines(std::string_view text, std::vector<SseEvent>& out) {
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1) {
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    // Decoded only once the line is whole, so a character split across chunks
    // stays whole; a valid line (nearly every one) is used as it is.
    auto raw = text.substr(start, end - start);
    if (platform::text::is_utf8(raw)) {
      line(raw, out);
    } else {
      std::string decoded = platform::text::lossy(raw);
      line(decoded, out);
    }
  }
  return start;
}

void SseParser::line(std::string_view text, std::vector<SseEvent>& out) {
  if (text.empty()) {
    if (!data_.empty()) {
      SseEvent e{event_.value_or("message"), {}, id_};
      if (data_.size() == 1) {
        e.data = std::move(data_.front());
      } else {
        for (std::size_t i = 0; i < data_.size(); ++i) {
          if (i) e.data += '\n';
          e.data += data_[i];
        }
      }
      out.push_back(std::move(e));
      data_.clear();
    }
    event_.reset();
    id_.reset();
    return;
  }
  if (text.front() == ':') return;
  auto colon = text.find(':');
  std::string_view name = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (name == "data") data_.emplace_back(value);
  else if (name == "event") event_ = std::string(value);
  else if (name == "id") id_ = std::string(value);
}

}  // namespace hub::sse
