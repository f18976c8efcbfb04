#include "relay/agents_poll.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "core/state.h"
#include "platform/net/http_client.h"
#include "relay/dashboard_block.h"
#include "relay/hub_api.h"
#include "relay/hub_json.h"
#include "serial/writer.h"

namespace {

bool debugEchoWanted() {
  const char* value = std::getenv("ZEMBRAD_DEBUG_SERIAL");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void keepAgents(std::vector<nlohmann::json> agents) {
  {
    std::lock_guard<std::mutex> guard(bridge.agentsLock);
    bridge.lastAgents.swap(agents);
  }
  // The old list is freed here, outside the lock.
}

// The block is handed over whole, so no other line falls between its lines.
void deliverBlock(const std::string& block) {
  if (debugEchoWanted()) logText("[write] " + block);
  writeSerial(block);
}

void requestNowPlaying(std::string block) {
  auto url = hubUrl(mediaPath);
  if (!url) {
    writeSerial(block);
    return;
  }
  httpGet(*url, bridge.hub.pollTimeout,
          [block = std::move(block)](std::optional<std::string> body) mutable {
            appendNowPlayingLine(parseHubReply(body), block);
            deliverBlock(block);
          });
}

}  // namespace

void pollAgents() {
  auto url = hubUrl(agentListPath);
  if (!url) return;
  httpGet(*url, bridge.hub.pollTimeout, [](std::optional<std::string> body) {
    std::string block;
    // A failed or unusable reply leaves the previous list in force.
    if (auto reply = parseHubReply(body)) keepAgents(appendAgentLines(*reply, block));
    requestNowPlaying(std::move(block));
  });
}
