#include "channels/dsp_client.h"

#include "core/state.h"
#include "platform/net/tcp_connection.h"

namespace {

// What may wait for the DSP engine: an engine that never accepts (or never
// reads) must not make the daemon grow.
constexpr std::size_t kDspPendingLimit = 1024 * 1024;

// On dspQueue.
std::shared_ptr<TcpConnection> openDspConnection() {
  auto connection =
      std::make_shared<TcpConnection>(*bridge.dspQueue, bridge.dspHost, bridge.dspPort, kDspPendingLimit);
  std::weak_ptr<TcpConnection> weak = connection;
  connection->setStateHandler([weak](TcpConnection::State state) {
    if (state != TcpConnection::State::failed && state != TcpConnection::State::cancelled) return;
    // A failed connection is only let go; the next line opens a new one.
    if (bridge.dspConn && bridge.dspConn == weak.lock()) bridge.dspConn.reset();
  });
  // Stored first: a connection that fails at once must find itself there.
  bridge.dspConn = connection;
  connection->start();
  return connection;
}

}  // namespace

void forwardToDSP(const std::string& line) {
  if (!line.starts_with("G1 ")) return;
  bridge.dspQueue->async([line] {
    // A connection that failed at once takes the line with it, like any
    // failed connection.
    const auto connection = bridge.dspConn ? bridge.dspConn : openDspConnection();
    connection->send(line + "\n");
  });
}
