// The hub client, the hub's replies read without throwing, and the relay's
// state.
//
// The hub relay's part of the process-wide state: a record created at
// start-up and never destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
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
  std::vector<nlohmann::json> lastAgents;  // agentsLock; replaced whole by the agent poll
  std::unique_ptr<dispatch::TimerSource> agentTimer;  // fires on the global queue
  std::mutex hubReachLock;
  reachability::Watch hubReach;  // hubReachLock: judged by the agent-list poll

  // As start-up leaves it: no agents known, the hub's state not yet said.
  // The settings stay.
  void reset();
};

extern HubRelayState& hubRelay;

// Reading the hub's JSON replies without ever throwing. A key that is
// missing or holds another JSON type reads as absent, and the caller takes
// its default.
// Levels of arrays and objects a hub reply may have, its own object included.
inline constexpr int kHubReplyMaxDepth = 64;

// The reply as an object; none when there is no body, it does not parse, it
// is nested deeper than kHubReplyMaxDepth, or its top level is not an object.
std::optional<nlohmann::json> parseHubReply(const std::optional<std::string>& body);

// A JSON number with an integral value within the signed 64-bit range (5.0
// reads as 5; 5.5, "5" and true do not).
std::optional<int64_t> readInteger(const nlohmann::json& object, const char* key);
std::optional<std::string> readString(const nlohmann::json& object, const char* key);
// JSON true only.
bool readTrue(const nlohmann::json& object, const char* key);
// An array whose elements are all strings (or all objects); one element of
// another type makes the whole array absent.
std::optional<std::vector<std::string>> readStringArray(const nlohmann::json& object,
                                                        const char* key);
std::optional<std::vector<nlohmann::json>> readObjectArray(const nlohmann::json& object,
                                                           const char* key);

// Compact JSON text of a request body; a text that is not UTF-8 (device
// lines arrive as the device sent them) is repaired, never thrown over.
std::string compactJson(const nlohmann::json& value);

// The daemon's one client of the hub: the hub's endpoints, the request
// bodies it takes and the time-out of each request, formed from hubRelay.hub.
// Every call starts its request and returns at once; `done` runs on the HTTP
// client's thread with the reply body, or none on failure. A call whose
// settings make no address (empty or malformed host, port outside 1..65535)
// starts nothing, never calls `done`, and returns false.
using HubReplyDone = std::function<void(std::optional<std::string> body)>;

// Every request the daemon makes to the hub: docs/hub-protocol.md lists the
// same, and a test holds the two together.
struct HubEndpoint {
  const char* method;
  const char* path;
  std::chrono::milliseconds HubSettings::*timeout;  // its time-out among the settings
};
inline constexpr HubEndpoint hubAgentListEndpoint{"GET", "/api/agents/list",
                                                  &HubSettings::pollTimeout};
inline constexpr HubEndpoint hubMediaEndpoint{"GET", "/api/media", &HubSettings::pollTimeout};
inline constexpr HubEndpoint hubPendingEndpoint{"GET", "/api/agents/pending",
                                                &HubSettings::pollTimeout};
inline constexpr HubEndpoint hubDecideEndpoint{"POST", "/api/agents/decide",
                                               &HubSettings::decideTimeout};
inline constexpr HubEndpoint hubActionEndpoint{"POST", "/api/agents/action",
                                               &HubSettings::actionTimeout};
inline constexpr HubEndpoint hubIngestEndpoint{"POST", "/api/zembra/ingest",
                                               &HubSettings::ingestTimeout};
inline constexpr HubEndpoint hubEndpoints[] = {hubAgentListEndpoint, hubMediaEndpoint,
                                               hubPendingEndpoint,   hubDecideEndpoint,
                                               hubActionEndpoint,    hubIngestEndpoint};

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
