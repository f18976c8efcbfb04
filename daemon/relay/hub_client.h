// The daemon's one client of the hub: the hub's endpoints, the request
// bodies it takes and the time-out of each request, formed from hubRelay.hub.
// Every call starts its request and returns at once; `done` runs on the HTTP
// client's thread with the reply body, or none on failure. A call whose
// settings make no address (empty or malformed host, port outside 1..65535)
// starts nothing, never calls `done`, and returns false.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "relay/relay_state.h"

using HubReplyDone = std::function<void(std::optional<std::string> body)>;

// Every request the daemon makes to the hub: docs/hub-protocol.md lists the
// same, and a test holds the two together.
struct HubEndpoint {
  const char* method;
  const char* path;
  std::chrono::milliseconds HubSettings::*timeout;  // its time-out among the settings
};
inline constexpr HubEndpoint hubAgentListEndpoint{"GET", "/api/agents/list", &HubSettings::pollTimeout};
inline constexpr HubEndpoint hubMediaEndpoint{"GET", "/api/media", &HubSettings::pollTimeout};
inline constexpr HubEndpoint hubPendingEndpoint{"GET", "/api/agents/pending", &HubSettings::pollTimeout};
inline constexpr HubEndpoint hubDecideEndpoint{"POST", "/api/agents/decide", &HubSettings::decideTimeout};
inline constexpr HubEndpoint hubActionEndpoint{"POST", "/api/agents/action", &HubSettings::actionTimeout};
inline constexpr HubEndpoint hubIngestEndpoint{"POST", "/api/zembra/ingest", &HubSettings::ingestTimeout};
inline constexpr HubEndpoint hubEndpoints[] = {hubAgentListEndpoint, hubMediaEndpoint,  hubPendingEndpoint,
                                               hubDecideEndpoint,    hubActionEndpoint, hubIngestEndpoint};

// Dashboard polls.
bool hubGetAgentList(HubReplyDone done);
bool hubGetNowPlaying(HubReplyDone done);
bool hubGetPending(HubReplyDone done);

// The device's answer to a permission request ("allow" or "deny"); nobody
// waits for the reply.
bool hubDecide(const std::string& requestId, const std::string& behavior);

// Asks the hub to continue or hand off one agent's session.
bool hubAgentAction(const std::string& agentId, const std::string& action, HubReplyDone done);

// A batch of device lines for the hub's ingest; nobody waits for the reply.
bool hubIngest(std::vector<std::string> lines);
