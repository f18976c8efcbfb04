/*
 * Turns hub replies in JSON into the line-based text block for the device. The agent reply gives
 * an AG header, agent lines and END; the now-playing reply then adds one NP line to the same
 * string. Missing fields get fallbacks, so a line keeps its number of fields.
 */
#include "relay/dashboard_block.h"

#include <algorithm>
#include <cstdint>

#include "core/line_protocol.h"
#include "relay/hub_client.h"

namespace {

constexpr size_t kShownAgents = 3;
constexpr size_t kShownSteps = 6;
constexpr size_t kShownMessages = 8;

std::string cleanText(const nlohmann::json& object, const char* key,
                      const std::string& fallback = "") {
  return sanitize(readString(object, key).value_or(fallback));
}

std::string number(const nlohmann::json& object, const char* key, int64_t fallback) {
  return std::to_string(readInteger(object, key).value_or(fallback));
}

// Appends one SESS line of ten fields, then the agent's STEP and MSG lines, which refer back to it
// by its zero-based place in the list. An age of -1 tells a missing value from a real 0.
void appendAgent(const nlohmann::json& agent, size_t index, std::string& block) {
  block += "SESS ";
  block += cleanText(agent, "agent") + "|";
  block += cleanText(agent, "app") + "|";
  block += cleanText(agent, "state", "unknown") + "|";
  block += cleanText(agent, "activity") + "|";
  block += number(agent, "tokens", 0) + "|";
  block += number(agent, "limit", 0) + "|";
  block += sanitize(folderOf(readString(agent, "cwd").value_or(""))) + "|";
  block += number(agent, "ageSec", -1) + "|";
  block += number(agent, "turnSec", 0) + "|";
  block += number(agent, "sessionSec", 0) + "\n";

  const std::string indexField = std::to_string(index) + "|";
  if (auto steps = readStringArray(agent, "steps")) {
    const size_t count = std::min(steps->size(), kShownSteps);
    for (size_t i = 0; i < count; ++i) {
      block += "STEP " + indexField + sanitize((*steps)[i]) + "\n";
    }
  }
  if (auto messages = readObjectArray(agent, "messages")) {
    const size_t count = std::min(messages->size(), kShownMessages);
    for (size_t i = 0; i < count; ++i) {
      const nlohmann::json& message = (*messages)[i];
      block += "MSG " + indexField + cleanText(message, "role") + "|" + cleanText(message, "text") +
               "\n";
    }
  }
}

}  // namespace

// "/home/me/app/" gives "app", a name without slashes comes back whole, and "/" gives an empty
// view. The result points into the argument, so it must not outlive that text.
std::string_view folderOf(std::string_view cwd) {
  while (!cwd.empty() && cwd.back() == '/') cwd.remove_suffix(1);
  const size_t slash = cwd.rfind('/');
  return slash == std::string_view::npos ? cwd : cwd.substr(slash + 1);
}

// The header counts the whole list while only the first three agents get lines: with five agents
// and nothing pending it reads "AG 0 5". The full list is returned, uncut. Without a usable list
// the block is still complete, with a count of 0 and END.
std::vector<nlohmann::json> appendAgentLines(const nlohmann::json& reply, std::string& block) {
  std::vector<nlohmann::json> agents =
      readObjectArray(reply, "list").value_or(std::vector<nlohmann::json>{});
  block += "AG " + number(reply, "pending", 0) + " " + std::to_string(agents.size()) + "\n";
  const size_t count = std::min(agents.size(), kShownAgents);
  for (size_t i = 0; i < count; ++i) appendAgent(agents[i], i, block);
  block += "END\n";
  return agents;
}

void appendNowPlayingLine(const std::optional<nlohmann::json>& reply, std::string& block) {
  if (reply) {
    auto now = reply->find("now");
    if (now != reply->end() && now->is_object()) {
      block += "NP " + cleanText(*now, "title") + "|" + cleanText(*now, "artist") + "|" +
               (readTrue(*now, "playing") ? "1" : "0") + "\n";
      return;
    }
  }
  // Reached with no reply, or when "now" is absent or not an object; empty fields still give the
  // block its NP line.
  block += "NP ||0\n";
}
