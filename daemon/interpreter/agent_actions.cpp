#include "interpreter/agent_actions.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "core/line_protocol.h"
#include "core/log.h"
#include "interpreter/handle_line.h"
#include "relay/hub_client.h"
#include "serial/writer.h"

namespace {

using namespace std::chrono_literals;
using WallTime = std::chrono::system_clock::time_point;

constexpr auto kDuplicateWindow = 20s;

// A repeat of the last accepted action within the window; a clock set back
// counts as within it.
bool isDuplicate(const std::string& key, WallTime now) {
  if (key != interpreter.lastActionKey) return false;
  if (interpreter.lastActionAt == WallTime::min()) return false;  // nothing accepted yet
  if (now < interpreter.lastActionAt) return true;
  return now - interpreter.lastActionAt < kDuplicateWindow;
}

// The "id" text of entry `index` of the last agent list, read under the lock
// the agent poll swaps the list under.
std::optional<std::string> agentIdAt(int64_t index) {
  std::lock_guard<std::mutex> guard(hubRelay.agentsLock);
  if (index < 0 || static_cast<uint64_t>(index) >= hubRelay.lastAgents.size()) return std::nullopt;
  return readString(hubRelay.lastAgents[static_cast<size_t>(index)], "id");
}

// Runs on the HTTP client's thread once the action request ends; touches no
// shared state.
void reportActionResult(int64_t index, const std::string& label,
                        const std::optional<std::string>& body) {
  const std::string line = actionResultLine(index, label, body);
  logLine("[action] " + line);
  writeSerial(line + "\n");
}

}  // namespace

std::string actionResultLine(int64_t index, const std::string& label,
                             const std::optional<std::string>& body) {
  std::string status = "FAIL";
  std::string detail;
  if (auto reply = parseHubReply(body)) {
    if (readTrue(*reply, "ok")) {
      status = "READY";
      detail = readString(*reply, "mode").value_or("");
    } else {
      detail = readString(*reply, "error").value_or("");
    }
  }
  std::string line = "ACT " + std::to_string(index) + " " + label + " " + status;
  if (!detail.empty()) {
    // Appended in two steps: " " + a temporary string makes GCC 12 warn
    // falsely (-Wrestrict) in optimised builds.
    line += ' ';
    line += withoutControlCharacters(detail);
  }
  return line;
}

bool handlePermLine(const std::vector<std::string>& pieces, const std::string&) {
  if (pieces.size() < 3) return false;
  const std::string& decision = pieces[2];
  if (decision != "allow" && decision != "deny") return false;
  hubDecide(pieces[1], decision);
  writeSerial("PERM -\n");
  return true;
}

bool handleActionLine(const std::vector<std::string>& pieces, const std::string& line) {
  logLine("[action] recv " + line);
  int64_t index = 0;
  if (pieces.size() < 3 || !parseNumber(pieces[1], index)) return false;
  const std::string& action = pieces[2];
  if (action != "continue" && action != "handoff") return false;

  const std::string label = action == "continue" ? "CONTINUE" : "HANDOFF";
  const std::string indexText = std::to_string(index);
  const std::string key = indexText + "|" + action;
  const std::string sentLine = "ACT " + indexText + " " + label + " SENT\n";
  const WallTime now = interpreter.wallClock();

  if (isDuplicate(key, now)) {
    logLine("[action] duplicate ignored " + line);
    writeSerial(sentLine);
    return false;
  }
  interpreter.lastActionKey = key;
  interpreter.lastActionAt = now;
  writeSerial(sentLine);

  const std::optional<std::string> agentId = agentIdAt(index);
  if (!agentId) {
    writeSerial("ACT " + indexText + " NO SESSION\n");
    return false;
  }
  const bool started =
      hubAgentAction(*agentId, action, [index, label](std::optional<std::string> reply) {
        reportActionResult(index, label, reply);
      });
  if (!started) reportActionResult(index, label, std::nullopt);
  return true;
}
