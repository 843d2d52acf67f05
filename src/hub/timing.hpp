#pragma once
// The clocks on Hub traffic. Every plain request has a connect and a stall
// limit; the turn stream has its own silence limit and reconnection schedule.
// Process-wide, so tests can scale them down.
#include <chrono>
#include <functional>

namespace hub {

struct Timing {
  std::chrono::milliseconds connect{15'000};   // to open the connection
  std::chrono::milliseconds stall{60'000};     // no byte either way for this long
  std::chrono::milliseconds silence{45'000};   // the turn stream: no chunk for this long
  std::chrono::milliseconds give_up{120'000};  // the turn stream: failures without data for longer
  std::chrono::milliseconds backoff_unit{1'000};
  std::chrono::milliseconds zip_retry_unit{500};  // the resumable upload: 2^n of it before retry n
  // The turn stream's clock for its failure window and delays; empty: the real ones.
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  std::chrono::steady_clock::time_point clock() const;
  void pause(std::chrono::milliseconds d) const;
};

Timing& timing();

}  // namespace hub
