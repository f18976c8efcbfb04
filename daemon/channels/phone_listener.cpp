#include "channels/phone_listener.h"

#include "channels/http_line.h"
#include "core/log.h"
#include "core/peer_text.h"
#include "core/state.h"
#include "core/utf8.h"
#include "platform/net/tcp_listener.h"

namespace {

constexpr std::size_t kMaxReceive = 8192;
// A client that sends this much without an LF is disconnected.
constexpr std::size_t kLineBufferCap = 64 * 1024;

using LineConsumer = std::function<void(const std::string&)>;

// One accepted phone connection and the start of a line whose LF has not
// arrived yet. Touched only by that connection's receive completions, which
// run one after another.
struct PhoneConnection {
  std::shared_ptr<AcceptedConnection> connection;
  std::string buffer;
  LineConsumer onLine;
};

// Hands every complete line to the consumer. False when a line looks like
// HTTP: then neither it nor anything after it is handed on.
bool handleCompleteLines(PhoneConnection& phone) {
  size_t start = 0;
  for (size_t lf = phone.buffer.find('\n'); lf != std::string::npos; lf = phone.buffer.find('\n', start)) {
    const std::string_view raw(phone.buffer.data() + start, lf - start);
    start = lf + 1;
    if (looksLikeHttp(raw)) {
      logLine("[zembrad-serial] ⚠️ 9001 收到 HTTP 请求，已断开（可能是跨协议攻击）");
      return false;
    }
    const auto decoded = decodeUtf8(raw);
    if (!decoded) continue;  // not UTF-8: dropped, the connection stays
    phone.onLine(encodeUtf8(trimScalars(*decoded, isBlankOrTab)));
  }
  phone.buffer.erase(0, start);
  return true;
}

void recv(const std::shared_ptr<PhoneConnection>& phone) {
  phone->connection->receive(kMaxReceive, [phone](std::string_view bytes, bool endOfStream, bool failed) {
    phone->buffer.append(bytes);
    const bool keepGoing = handleCompleteLines(*phone) && !endOfStream && !failed &&
                           phone->buffer.size() < kLineBufferCap;
    if (!keepGoing) {
      phone->connection->cancel();  // a last line without LF is dropped with it
      return;
    }
    recv(phone);
  });
}

}  // namespace

std::unique_ptr<TcpListener> startPhoneListenerOn(const std::string& host, int port, LineConsumer onLine) {
  return TcpListener::listen(dispatch::globalQueue(), host, port,
                             [onLine = std::move(onLine)](std::shared_ptr<AcceptedConnection> connection) {
                               auto phone = std::make_shared<PhoneConnection>();
                               phone->connection = std::move(connection);
                               phone->onLine = onLine;
                               recv(phone);
                             });
}

bool startPhoneListener(LineConsumer onLine) {
  // Lives until the process ends, like the listener it stands for.
  static std::unique_ptr<TcpListener> listener;
  if (listener) return true;
  listener = startPhoneListenerOn(bridge.phoneHost, bridge.phonePort, std::move(onLine));
  return listener != nullptr;
}
