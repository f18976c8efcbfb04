// The hub's replies through their readers to what the device gets: the
// dashboard block with its NP line, the PERM line and the action result.
// Whatever the hub sends, each is whole device lines without controls.
#include <cstdlib>
#include <string_view>

#include "interpreter/agent_actions.h"
#include "relay/dashboard_block.h"
#include "relay/hub_client.h"
#include "relay/hub_polls.h"

namespace {

// Only LF, and only as the end of a line, may be a control character.
void checkDeviceLines(std::string_view text) {
  if (text.empty() || text.back() != '\n') std::abort();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<std::string> body(std::in_place, reinterpret_cast<const char*>(data), size);
  const auto reply = parseHubReply(body);

  std::string block;
  if (reply) appendAgentLines(*reply, block);
  appendNowPlayingLine(reply, block);
  checkDeviceLines(block);

  const std::string perm = permLine(reply);
  checkDeviceLines(perm);
  if (perm.find('\n') != perm.size() - 1) std::abort();

  const std::string action = actionResultLine(0, "CONTINUE", body);
  checkDeviceLines(action + "\n");
  return 0;
}
