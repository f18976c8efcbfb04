/*
 * Polls the hub's pending requests and writes the first one to the device as a PERM line.
 */
#include "relay/pending_poll.h"

#include "core/peer_text.h"
#include "relay/hub_client.h"
#include "relay/hub_json.h"
#include "serial/writer.h"

std::string permLine(const std::optional<nlohmann::json>& reply) {
  if (reply) {
    auto pending = readObjectArray(*reply, "pending");
    if (pending && !pending->empty()) {
      const nlohmann::json& first = pending->front();
      const std::string id = sanitize(readString(first, "id").value_or(""));
      if (!id.empty()) {
        // {"id":"r1","tool":"Bash"} gives "PERM r1|Bash|": a missing tool or detail leaves its
        // field empty.
        return "PERM " + id + "|" + sanitize(readString(first, "tool").value_or("")) + "|" +
               sanitize(readString(first, "detail").value_or("")) + "\n";
      }
    }
  }
  return "PERM -\n";
}

void pollPending() {
  // A failed request arrives as none and so still writes "PERM -".
  hubGetPending(
      [](std::optional<std::string> body) { writeSerial(permLine(parseHubReply(body))); });
}
