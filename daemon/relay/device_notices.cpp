/*
 * Starts hub polls by matching the start of the line, so trailing text is accepted; other lines
 * are only logged.
 */
#include "relay/device_notices.h"

#include "core/log.h"
#include "relay/agents_poll.h"
#include "relay/pending_poll.h"

void handleDeviceNotice(const std::string& line) {
  logLine("[device] " + line);
  if (line.starts_with("C1 REFRESH")) {
    pollAgents();
  } else if (line.starts_with("C1 OPEN")) {
    pollAgents();
    pollPending();
  }
}
