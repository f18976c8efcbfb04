#include "relay/hub_client.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "platform/net/http_client.h"
#include "relay/hub_json.h"
#include "relay/relay_state.h"

namespace {

constexpr const char* kAgentListPath = "/api/agents/list";
constexpr const char* kMediaPath = "/api/media";
constexpr const char* kPendingPath = "/api/agents/pending";
constexpr const char* kDecidePath = "/api/agents/decide";
constexpr const char* kActionPath = "/api/agents/action";
constexpr const char* kIngestPath = "/api/zembra/ingest";

bool usableHost(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// "http://host:port" as the settings give it, checked or not.
std::string hubAddress() { return "http://" + hubRelay.hub.host + ":" + std::to_string(hubRelay.hub.port); }

// The address + path; none when the settings make no address.
std::optional<std::string> hubUrl(const std::string& path) {
  const int port = hubRelay.hub.port;
  if (!usableHost(hubRelay.hub.host) || port < 1 || port > 65535) return std::nullopt;
  return hubAddress() + path;
}

HttpCompletion bodyTo(HubReplyDone done) {
  if (!done) return {};
  return [done = std::move(done)](HttpReply reply) { done(std::move(reply.body)); };
}

// Whether the hub answers at all, judged by the agent-list poll every two
// seconds (a slow action alone says nothing of it); said once per change.
void noteHubReply(const HttpReply& reply) {
  using reachability::Change;
  Change change;
  {
    std::lock_guard<std::mutex> guard(hubRelay.hubReachLock);
    change = reply.body ? hubRelay.hubReach.answered() : hubRelay.hubReach.failed();
  }
  const std::string address = hubAddress();
  switch (change) {
    case Change::regained:
      logLine("[zembrad-serial] hub 已恢复 " + address);
      break;
    case Change::lost:
      logLine("[zembrad-serial] ⚠️ hub " + address + " 无法访问：" + reply.failure +
              "（仪表盘停止更新，每 2 秒重试）");
      break;
    case Change::none:
      break;
  }
}

bool get(const char* path, std::chrono::milliseconds timeout, HttpCompletion done) {
  const auto url = hubUrl(path);
  if (!url) return false;
  httpGet(*url, timeout, std::move(done));
  return true;
}

bool post(const char* path, const nlohmann::json& body, std::chrono::milliseconds timeout,
          HttpCompletion done) {
  const auto url = hubUrl(path);
  if (!url) return false;
  httpPostJson(*url, compactJson(body), timeout, std::move(done));
  return true;
}

}  // namespace

bool hubGetAgentList(HubReplyDone done) {
  return get(kAgentListPath, hubRelay.hub.pollTimeout, [done = std::move(done)](HttpReply reply) {
    noteHubReply(reply);
    if (done) done(std::move(reply.body));
  });
}

bool hubGetNowPlaying(HubReplyDone done) {
  return get(kMediaPath, hubRelay.hub.pollTimeout, bodyTo(std::move(done)));
}

bool hubGetPending(HubReplyDone done) {
  return get(kPendingPath, hubRelay.hub.pollTimeout, bodyTo(std::move(done)));
}

bool hubDecide(const std::string& requestId, const std::string& behavior) {
  const nlohmann::json body = {{"id", requestId}, {"behavior", behavior}, {"by", "device"}};
  return post(kDecidePath, body, hubRelay.hub.decideTimeout, {});
}

bool hubAgentAction(const std::string& agentId, const std::string& action, HubReplyDone done) {
  const nlohmann::json body = {{"id", agentId}, {"action", action}};
  return post(kActionPath, body, hubRelay.hub.actionTimeout, bodyTo(std::move(done)));
}

bool hubIngest(std::vector<std::string> lines) {
  const nlohmann::json body = {{"lines", std::move(lines)}};
  return post(kIngestPath, body, hubRelay.hub.ingestTimeout, {});
}
