#include "relay/hub_polls.h"

#include <memory>
#include <utility>

#include "core/line_protocol.h"
#include "core/log.h"
#include "relay/dashboard_block.h"
#include "relay/hub_client.h"
#include "serial/writer.h"

namespace {

void keepAgents(std::vector<nlohmann::json> agents) {
  {
    std::lock_guard<std::mutex> guard(hubRelay.agentsLock);
    hubRelay.lastAgents.swap(agents);
  }
  // The old list is freed here, outside the lock.
}

// The block is handed over whole, so no other line falls between its lines.
void deliverBlock(const std::string& block) {
  if (deviceTextInLog()) logLinesBehind("[write] ", block);
  writeSerial(block);
}

void requestNowPlaying(std::string block) {
  // The block is kept aside: a request that never starts leaves it here.
  auto waiting = std::make_shared<std::string>(std::move(block));
  const bool started = hubGetNowPlaying([waiting](std::optional<std::string> body) {
    appendNowPlayingLine(parseHubReply(body), *waiting);
    deliverBlock(*waiting);
  });
  if (!started) writeSerial(*waiting);
}

}  // namespace

void pollAgents() {
  hubGetAgentList([](std::optional<std::string> body) {
    std::string block;
    // A failed or unusable reply leaves the previous list in force.
    if (auto reply = parseHubReply(body)) keepAgents(appendAgentLines(*reply, block));
    requestNowPlaying(std::move(block));
  });
}

std::string permLine(const std::optional<nlohmann::json>& reply) {
  if (reply) {
    auto pending = readObjectArray(*reply, "pending");
    if (pending && !pending->empty()) {
      const nlohmann::json& first = pending->front();
      const std::string id = sanitize(readString(first, "id").value_or(""));
      if (!id.empty()) {
        return "PERM " + id + "|" + sanitize(readString(first, "tool").value_or("")) + "|" +
               sanitize(readString(first, "detail").value_or("")) + "\n";
      }
    }
  }
  return "PERM -\n";
}

void pollPending() {
  hubGetPending(
      [](std::optional<std::string> body) { writeSerial(permLine(parseHubReply(body))); });
}

void handleDeviceNotice(const std::string& line) {
  logLine("[device] " + line);
  if (line.starts_with("C1 REFRESH")) {
    pollAgents();
  } else if (line.starts_with("C1 OPEN")) {
    pollAgents();
    pollPending();
  }
}
