// The hub relay's part of the process-wide state: a record created at
// start-up and never destroyed.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/reachability.h"
#include "platform/dispatch/dispatch.h"

struct HubSettings {
  std::string host = "127.0.0.1";
  int port = 8765;
  // Request timeouts; tests shorten them.
  std::chrono::milliseconds pollTimeout{1500};
  std::chrono::milliseconds decideTimeout{2000};
  std::chrono::milliseconds actionTimeout{12000};
  std::chrono::milliseconds ingestTimeout{1500};
};

struct HubRelayState {
  HubSettings hub;  // set at start-up (tests: before any request)
  std::mutex agentsLock;
  std::vector<nlohmann::json> lastAgents;             // agentsLock; replaced whole by the agent poll
  std::unique_ptr<dispatch::TimerSource> agentTimer;  // fires on the global queue
  std::mutex hubReachLock;
  reachability::Watch hubReach;  // hubReachLock: judged by the agent-list poll

  // As start-up leaves it: no agents known, the hub's state not yet said.
  // The settings stay.
  void reset();
};

extern HubRelayState& hubRelay;
