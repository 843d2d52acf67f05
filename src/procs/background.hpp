#pragma once
// Background processes started for the agent.
namespace background {
// Stops every background process of every chat: terminate signal to each
// process group, a common 2-second grace period, then kill.
void stop_all();
}  // namespace background
