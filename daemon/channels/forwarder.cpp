#include "channels/forwarder.h"

#include <chrono>
#include <mutex>

#include "channels/channels_state.h"
#include "relay/hub_client.h"

using namespace std::chrono_literals;

namespace {

// The newest lines win when more than this many pile up between ticks.
constexpr std::size_t kMaxWaitingLines = 64;
constexpr auto kForwardPeriod = 150ms;

// Keeps the newest lines of the buffer.
void keepNewest(std::vector<std::string>& lines) {
  if (lines.size() <= kMaxWaitingLines) return;
  lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kMaxWaitingLines));
}

// On fwdQueue: the whole buffer becomes one batch, and the buffer is empty
// again before the request goes out. Nobody waits for the reply.
void forwarderTick() {
  std::vector<std::string> batch;
  {
    std::lock_guard<std::mutex> guard(hubForwarder.fwdLock);
    batch.swap(hubForwarder.fwdBuf);
  }
  if (batch.empty()) return;
  keepNewest(batch);
  hubIngest(std::move(batch));
}

}  // namespace

// Appends under fwdLock instead of handing each line to fwdQueue: a line
// costs no thread hand-off, and the tick takes the buffer as it finds it.
void forward(const std::string& line) {
  if (!line.starts_with("G1 ")) return;
  std::lock_guard<std::mutex> guard(hubForwarder.fwdLock);
  hubForwarder.fwdBuf.push_back(line);
  // Trimmed in steps rather than per line; the tick keeps the newest anyway.
  if (hubForwarder.fwdBuf.size() >= 2 * kMaxWaitingLines) keepNewest(hubForwarder.fwdBuf);
}

void startForwarder() {
  hubForwarder.fwdTimer = std::make_unique<dispatch::TimerSource>(*hubForwarder.fwdQueue);
  hubForwarder.fwdTimer->schedule(kForwardPeriod, kForwardPeriod, 0ns);
  hubForwarder.fwdTimer->setHandler(forwarderTick);
  hubForwarder.fwdTimer->start();
}
