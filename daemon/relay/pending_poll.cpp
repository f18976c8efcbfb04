#include "relay/pending_poll.h"

#include "core/peer_text.h"
#include "core/state.h"
#include "platform/net/http_client.h"
#include "relay/hub_api.h"
#include "relay/hub_json.h"
#include "serial/writer.h"

namespace {

// The first request of the hub's list, or "PERM -" when there is none.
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

}  // namespace

void pollPending() {
  auto url = hubUrl(pendingPath);
  if (!url) return;
  httpGet(*url, bridge.hub.pollTimeout,
          [](std::optional<std::string> body) { writeSerial(permLine(parseHubReply(body))); });
}
