/*
 * Hands out the process's one shared Timing, whose clock and pause use the installed hooks or real
 * time.
 */
#include "hub/timing.hpp"

#include <thread>

namespace hub {

Timing& timing() {
  static Timing t;
  return t;
}

std::chrono::steady_clock::time_point Timing::clock() const { return now ? now() : std::chrono::steady_clock::now(); }

void Timing::pause(std::chrono::milliseconds d) const {
  if (sleep) sleep(d);
  else std::this_thread::sleep_for(d);
}

}  // namespace hub
