/*
 * Defines the relay's process-wide state and its reset, which takes the two locks in turn.
 */
#include "relay/relay_state.h"

HubRelayState& hubRelay = *new HubRelayState();

void HubRelayState::reset() {
  {
    std::lock_guard<std::mutex> guard(agentsLock);
    lastAgents.clear();
  }
  std::lock_guard<std::mutex> guard(hubReachLock);
  hubReach.forget();
}
