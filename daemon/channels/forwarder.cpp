#include "channels/forwarder.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "platform/net/tcp_connection.h"
#include "relay/hub_client.h"

HubForwarderState& hubForwarder = *new HubForwarderState();
DspLinkState& dspLink = *new DspLinkState();

void HubForwarderState::reset() {
  if (!fwdQueue) fwdQueue = std::make_unique<dispatch::SerialQueue>("zembrad.fwd");
  std::lock_guard<std::mutex> guard(fwdLock);
  fwdBuf.clear();
}

void DspLinkState::reset() {
  if (!dspQueue) dspQueue = std::make_unique<dispatch::SerialQueue>("zembrad.dsp.client");
  dspQueue->sync([this] {  // dspConn belongs to its queue
    dspConn.reset();
    dspReach.forget();
  });
  std::lock_guard<std::mutex> guard(dspOutboxLock);
  dspOutbox.clear();
  dspDrops.clear();
}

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

namespace {

// What may wait for the DSP engine inside the connection, and again on its
// way there: an engine that never accepts (or never reads) must not make
// the daemon grow.
constexpr std::size_t kDspPendingLimit = 1024 * 1024;

std::string engineAddress() { return dspLink.dspHost + ":" + std::to_string(dspLink.dspPort); }

// On dspQueue: whether the engine takes connections, said once per change.
void noteEngineState(TcpConnection::State state, const std::string& failure) {
  using reachability::Change;
  if (state == TcpConnection::State::ready) {
    if (dspLink.dspReach.answered() == Change::regained) {
      logLine("[zembrad-serial] DSP 引擎已重新连接 " + engineAddress());
    }
    return;
  }
  if (state != TcpConnection::State::failed) return;
  if (dspLink.dspReach.failed() != Change::lost) return;
  logLine("[zembrad-serial] ⚠️ DSP 引擎 " + engineAddress() + " 不在监听：" + failure +
          "（发往它的 G1 行丢弃，下一行时再连）");
}

// On dspQueue.
std::shared_ptr<TcpConnection> openDspConnection() {
  auto connection = std::make_shared<TcpConnection>(*dspLink.dspQueue, dspLink.dspHost,
                                                    dspLink.dspPort, kDspPendingLimit);
  std::weak_ptr<TcpConnection> weak = connection;
  connection->setStateHandler([weak](TcpConnection::State state) {
    const auto self = weak.lock();
    noteEngineState(state, self ? self->failureReason() : std::string());
    if (state != TcpConnection::State::failed && state != TcpConnection::State::cancelled) return;
    // A failed connection is only let go; the next line opens a new one.
    if (self && dspLink.dspConn == self) dspLink.dspConn.reset();
  });
  // Stored first: a connection that fails at once must find itself there.
  dspLink.dspConn = connection;
  connection->start();
  return connection;
}

// Dropping is reported once when it starts and once, with the count, when a
// whole flush goes through again.
constexpr DropLines kDspDropLines = {
    "[zembrad-serial] ⚠️ DSP 引擎积压超过 1 MiB，发往 DSP 引擎的行开始丢弃",
    "[zembrad-serial] DSP 引擎恢复接收，共丢弃 ", " 行"};

uint64_t linesIn(std::string_view bytes) {
  return static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// On dspQueue: everything in the outbox goes to the connection as one send,
// as much of it as the connection still has room for; the newest lines
// beyond that are dropped whole.
void flushToDSP() {
  std::string batch;
  {
    std::lock_guard<std::mutex> guard(dspLink.dspOutboxLock);
    batch.swap(dspLink.dspOutbox);
    dspLink.dspFlushQueued = false;
  }
  if (batch.empty()) return;
  // A connection that fails at once takes the lines with it, like any
  // failed connection.
  const auto connection = dspLink.dspConn ? dspLink.dspConn : openDspConnection();
  const std::size_t waiting = connection->pendingBytes();
  const std::size_t room = waiting < kDspPendingLimit ? kDspPendingLimit - waiting : 0;
  uint64_t dropped = 0;
  if (batch.size() > room) {
    // Cut after the last whole line that fits.
    const std::size_t lastLf = room == 0 ? std::string::npos : batch.rfind('\n', room - 1);
    const std::size_t keep = lastLf == std::string::npos ? 0 : lastLf + 1;
    dropped = linesIn(std::string_view(batch).substr(keep));
    batch.resize(keep);
  }
  // The report comes first: once the engine has a line, the log already
  // says whether lines before it were lost.
  std::optional<std::string> report;
  {
    std::lock_guard<std::mutex> guard(dspLink.dspOutboxLock);
    report = dropped > 0 ? dspLink.dspDrops.dropped(dropped, kDspDropLines)
                         : dspLink.dspDrops.flowing(kDspDropLines);
  }
  if (report) logLine(*report);
  if (!batch.empty()) connection->send(std::move(batch));
}

}  // namespace

void forwardToDSP(const std::string& line) {
  if (!line.starts_with("G1 ")) return;
  bool queueFlush = false;
  std::optional<std::string> report;
  {
    std::lock_guard<std::mutex> guard(dspLink.dspOutboxLock);
    if (dspLink.dspOutbox.size() + line.size() + 1 > kDspPendingLimit) {
      report = dspLink.dspDrops.dropped(1, kDspDropLines);
    } else {
      dspLink.dspOutbox.append(line);
      dspLink.dspOutbox.push_back('\n');
      queueFlush = !dspLink.dspFlushQueued;
      dspLink.dspFlushQueued = true;
    }
  }
  if (report) logLine(*report);
  if (queueFlush) dspLink.dspQueue->async(flushToDSP);
}
