#include "hub/sse.hpp"

#include "platform/text.hpp"

namespace hub::sse {

std::vector<SseEvent> SseParser::feed(std::string_view chunk) {
  std::vector<SseEvent> out;
  buffer_.append(chunk);
  std::size_t start = 0;
  for (std::size_t lf; (lf = buffer_.find('\n', start)) != std::string::npos; start = lf + 1) {
    std::size_t end = lf;
    if (end > start && buffer_[end - 1] == '\r') --end;
    // Decoded only once the line is whole, so a character split across chunks stays whole.
    line(platform::text::lossy(std::string_view(buffer_).substr(start, end - start)), out);
  }
  buffer_.erase(0, start);
  return out;
}

void SseParser::line(std::string text, std::vector<SseEvent>& out) {
  if (text.empty()) {
    if (!data_.empty()) {
      SseEvent e{event_.value_or("message"), {}, id_};
      for (std::size_t i = 0; i < data_.size(); ++i) {
        if (i) e.data += '\n';
        e.data += data_[i];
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
  std::string name = text.substr(0, colon);
  std::string value;
  if (colon != std::string::npos) {
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
  }
  if (name == "data") data_.push_back(std::move(value));
  else if (name == "event") event_ = std::move(value);
  else if (name == "id") id_ = std::move(value);
}

}  // namespace hub::sse
