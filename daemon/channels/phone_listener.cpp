#include "channels/phone_listener.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "channels/channels_state.h"
#include "channels/http_line.h"
#include "core/line_cutter.h"
#include "core/log.h"
#include "core/peer_text.h"
#include "platform/net/socket_owner.h"
#include "platform/net/tcp_listener.h"

namespace {

constexpr std::size_t kMaxReceive = 8192;
// A client that sends this much without an LF is disconnected.
constexpr std::size_t kLineBufferCap = 64 * 1024;
// Connections beyond this are closed at once: a peer that opens many
// would otherwise take every descriptor the daemon has.
constexpr int kMaxPhoneConnections = 8;

using LineConsumer = std::function<void(const std::string&)>;

// One kind of refusal logged at most once a second, so a peer that keeps
// knocking cannot flood the log.
class ThrottledLog {
 public:
  void write(const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> guard(lastLock_);
      if (logged_ && now - last_ < std::chrono::seconds(1)) return;
      logged_ = true;
      last_ = now;
    }
    logLine(text);
  }

 private:
  std::mutex lastLock_;
  bool logged_ = false;                         // lastLock_
  std::chrono::steady_clock::time_point last_;  // lastLock_
};

// What one listener knows about all its connections.
struct PhoneGate {
  std::atomic<int> open{0};  // raised by the listener's handler, lowered as connections end
  ThrottledLog fullLog;
  ThrottledLog strangerLog;
  ThrottledLog acceptFailedLog;
};

// One accepted phone connection and the start of a line whose LF has not
// arrived yet. Touched only by that connection's receive completions, which
// run one after another. It holds one of its listener's places until it is
// let go.
struct PhoneConnection {
  explicit PhoneConnection(std::shared_ptr<PhoneGate> owner) : gate(std::move(owner)) { ++gate->open; }
  ~PhoneConnection() { --gate->open; }
  PhoneConnection(const PhoneConnection&) = delete;
  PhoneConnection& operator=(const PhoneConnection&) = delete;

  std::shared_ptr<PhoneGate> gate;
  std::shared_ptr<AcceptedConnection> connection;
  std::string buffer;
  LineConsumer onLine;
};

enum class Admission {
  refused,
  ownUser,
  // The peer's socket is closed already and the kernel no longer names its
  // owner: a one-shot client (`printf … > /dev/tcp/…`) looks like this.
  ownerUnknown,
};

// Only the daemon's own user may drive it: a peer of another user could
// otherwise answer permission requests. Letting the connection go closes it.
Admission admit(PhoneGate& gate, const AcceptedConnection& connection) {
  if (gate.open.load() >= kMaxPhoneConnections) {
    gate.fullLog.write("[zembrad-serial] ⚠️ 9001 已有 " + std::to_string(kMaxPhoneConnections) +
                       " 个连接，新连接已拒绝");
    return Admission::refused;
  }
  const auto owner = connection.peerUserId();
  if (!owner) return Admission::ownerUnknown;
  if (*owner != currentUserId()) {
    gate.strangerLog.write("[zembrad-serial] ⚠️ 9001 拒绝其他用户（uid " + std::to_string(*owner) + "）的连接");
    return Admission::refused;
  }
  return Admission::ownUser;
}

// A peer whose owner cannot be told may play: its lines reach MIDI and the
// DSP engine, never a permission decision, an agent action or a device
// notice (which would start hub requests).
LineConsumer playingLinesOnly(LineConsumer onLine, std::shared_ptr<PhoneGate> gate) {
  return [onLine = std::move(onLine), gate = std::move(gate)](const std::string& line) {
    if (onlyPlaysOrReachesDsp(line)) {
      onLine(line);
    } else if (!line.empty()) {
      gate->strangerLog.write("[zembrad-serial] ⚠️ 9001 无法确认连接方的用户，已拒绝其授权、代理操作与设备通知");
    }
  };
}

}  // namespace

bool onlyPlaysOrReachesDsp(std::string_view line) {
  if (!line.starts_with("G1 ")) return false;
  line.remove_prefix(3);
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  const std::string_view word = line.substr(start, line.find(' ', start) - start);
  return word != "PERM" && word != "ACTION";
}

bool takePhoneLines(std::string& buffer, const LineConsumer& onLine) {
  return takeCompleteLines(buffer, [&onLine](std::string_view raw) {
    if (looksLikeHttp(raw)) {
      logLine("[zembrad-serial] ⚠️ 9001 收到 HTTP 请求，已断开（可能是跨协议攻击）");
      return false;
    }
    const auto line = trimmedLine(raw, isBlankOrTab);
    if (line) onLine(*line);  // a line that is not UTF-8 is dropped; the connection stays
    return true;
  });
}

namespace {

// Each completion takes the complete lines it finds and asks for more, until
// the connection ends, fails, sends HTTP or overflows its buffer.
void receiveLines(const std::shared_ptr<PhoneConnection>& phone) {
  phone->connection->receive(kMaxReceive, [phone](std::string_view bytes, bool endOfStream, bool failed) {
    phone->buffer.append(bytes);
    const bool keepGoing = takePhoneLines(phone->buffer, phone->onLine) && !endOfStream && !failed &&
                           phone->buffer.size() < kLineBufferCap;
    if (!keepGoing) {
      phone->connection->cancel();  // a last line without LF is dropped with it
      return;
    }
    receiveLines(phone);
  });
}

}  // namespace

std::unique_ptr<TcpListener> startPhoneListenerOn(const std::string& host, int port, LineConsumer onLine) {
  auto gate = std::make_shared<PhoneGate>();
  return TcpListener::listen(
      dispatch::globalQueue(), host, port,
      [gate, onLine = std::move(onLine)](std::shared_ptr<AcceptedConnection> connection) {
        const Admission admission = admit(*gate, *connection);
        if (admission == Admission::refused) return;
        auto phone = std::make_shared<PhoneConnection>(gate);
        phone->connection = std::move(connection);
        phone->onLine = admission == Admission::ownUser ? onLine : playingLinesOnly(onLine, gate);
        receiveLines(phone);
      },
      [gate](const std::string& reason) {
        gate->acceptFailedLog.write("[zembrad-serial] ⚠️ 9001 接受连接失败（" + reason + "），稍后重试");
      });
}

bool startPhoneListener(LineConsumer onLine) {
  // Lives until the process ends, like the listener it stands for.
  static std::unique_ptr<TcpListener> listener;
  if (listener) return true;
  listener = startPhoneListenerOn(phoneControl.phoneHost, phoneControl.phonePort, std::move(onLine));
  return listener != nullptr;
}
