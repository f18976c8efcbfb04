#include "channels/forwarder.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/state.h"
#include "platform/net/http_client.h"
#include "relay/hub_api.h"
#include "relay/hub_json.h"

using namespace std::chrono_literals;

namespace {

// The newest lines win when more than this many pile up between ticks.
constexpr std::size_t kMaxWaitingLines = 64;
constexpr auto kForwardPeriod = 150ms;

// On fwdQueue: the whole buffer becomes one batch, and the buffer is empty
// again before the request goes out. Nobody waits for the reply.
void forwarderTick() {
  if (bridge.fwdBuf.empty()) return;
  std::vector<std::string> batch;
  batch.swap(bridge.fwdBuf);
  const auto url = hubUrl(ingestPath);
  if (!url) return;
  const nlohmann::json body = {{"lines", std::move(batch)}};
  httpPostJson(*url, compactJson(body), bridge.hub.ingestTimeout, nullptr);
}

}  // namespace

void forward(const std::string& line) {
  if (!line.starts_with("G1 ")) return;
  bridge.fwdQueue->async([line] {
    bridge.fwdBuf.push_back(line);
    if (bridge.fwdBuf.size() > kMaxWaitingLines) {
      bridge.fwdBuf.erase(bridge.fwdBuf.begin(),
                          bridge.fwdBuf.end() - static_cast<std::ptrdiff_t>(kMaxWaitingLines));
    }
  });
}

void startForwarder() {
  bridge.fwdTimer = std::make_unique<dispatch::TimerSource>(*bridge.fwdQueue);
  bridge.fwdTimer->schedule(kForwardPeriod, kForwardPeriod, 0ns);
  bridge.fwdTimer->setHandler(forwarderTick);
  bridge.fwdTimer->start();
}
