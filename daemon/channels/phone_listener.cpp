#include "channels/phone_listener.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "channels/forwarder.h"
#include "core/line_protocol.h"
#include "core/log.h"
#include "platform/net/stream_listener.h"

PhoneControlState& phoneControl = *new PhoneControlState();

namespace {

constexpr std::size_t kMaxReceive = 8192;
// A client that sends this much without an LF is disconnected.
constexpr std::size_t kLineBufferCap = 64 * 1024;
// Connections beyond this are closed at once: a peer that opens many
// would otherwise take every descriptor the daemon has.
constexpr int kMaxPhoneConnections = 8;

// How the doors are named in the log; the local socket's name is also its
// file's.
constexpr const char* kTcpDoor = "9001";
constexpr const char* kSocketName = "phone.sock";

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

// What one door knows about all its connections.
struct PhoneGate {
  explicit PhoneGate(std::string name) : door(std::move(name)) {}
  const std::string door;
  std::atomic<int> open{0};  // raised by the listener's handler, lowered as connections end
  ThrottledLog fullLog;
  ThrottledLog strangerLog;
  ThrottledLog acceptFailedLog;
};

// One accepted phone connection and the start of a line whose LF has not
// arrived yet. Touched only by that connection's receive completions, which
// run one after another. It holds one of its door's places until it is
// let go.
struct PhoneConnection {
  explicit PhoneConnection(std::shared_ptr<PhoneGate> owner) : gate(std::move(owner)) {
    ++gate->open;
  }
  ~PhoneConnection() { --gate->open; }
  PhoneConnection(const PhoneConnection&) = delete;
  PhoneConnection& operator=(const PhoneConnection&) = delete;

  std::shared_ptr<PhoneGate> gate;
  std::shared_ptr<AcceptedConnection> connection;
  std::string buffer;
  LineConsumer onLine;
};

// Only the daemon's own user may drive it: any line can reach the device
// (RAW and the relays), MIDI, the DSP engine or a permission decision. A
// peer whose owner the kernel cannot name is a stranger too. Letting the
// connection go closes it.
bool admit(PhoneGate& gate, const AcceptedConnection& connection) {
  if (gate.open.load() >= kMaxPhoneConnections) {
    gate.fullLog.write("[zembrad-serial] ⚠️ " + gate.door + " 已有 " +
                       std::to_string(kMaxPhoneConnections) + " 个连接，新连接已拒绝");
    return false;
  }
  const auto owner = connection.peerUserId();
  if (!owner) {
    gate.strangerLog.write("[zembrad-serial] ⚠️ " + gate.door +
                           " 无法确认连接方的用户（对方可能已断开），连接已拒绝");
    return false;
  }
  if (*owner != currentUserId()) {
    gate.strangerLog.write("[zembrad-serial] ⚠️ " + gate.door + " 拒绝其他用户（uid " +
                           std::to_string(*owner) + "）的连接");
    return false;
  }
  return true;
}

// Each completion takes the complete lines it finds and asks for more, until
// the connection ends, fails, sends HTTP or overflows its buffer.
void receiveLines(const std::shared_ptr<PhoneConnection>& phone) {
  phone->connection->receive(
      kMaxReceive, [phone](std::string_view bytes, bool endOfStream, bool failed) {
        phone->buffer.append(bytes);
        const bool keepGoing = takePhoneLines(phone->buffer, phone->onLine, phone->gate->door) &&
                               !endOfStream && !failed && phone->buffer.size() < kLineBufferCap;
        if (!keepGoing) {
          phone->connection->cancel();  // a last line without LF is dropped with it
          return;
        }
        receiveLines(phone);
      });
}

StreamListener::ConnectionHandler admitting(std::shared_ptr<PhoneGate> gate, LineConsumer onLine) {
  return [gate = std::move(gate),
          onLine = std::move(onLine)](std::shared_ptr<AcceptedConnection> connection) {
    if (!admit(*gate, *connection)) return;
    auto phone = std::make_shared<PhoneConnection>(gate);
    phone->connection = std::move(connection);
    phone->onLine = onLine;
    receiveLines(phone);
  };
}

StreamListener::AcceptFailureHandler sayingAcceptFailures(std::shared_ptr<PhoneGate> gate) {
  return [gate = std::move(gate)](const std::string& reason) {
    gate->acceptFailedLog.write("[zembrad-serial] ⚠️ " + gate->door + " 接受连接失败（" +
                                reason + "），稍后重试");
  };
}

}  // namespace

bool takePhoneLines(std::string& buffer, const LineConsumer& onLine, std::string_view door) {
  return takeCompleteLines(buffer, [&onLine, door](std::string_view raw) {
    if (looksLikeHttp(raw)) {
      logLine("[zembrad-serial] ⚠️ " + std::string(door) +
              " 收到 HTTP 请求，已断开（可能是跨协议攻击）");
      return false;
    }
    // A client ending its lines in CR LF means the same command as with LF
    // alone; a CR left on the line would make its last field another value.
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const auto line = trimmedLine(raw, isBlankOrTab);
    if (line) onLine(*line);  // a line that is not UTF-8 is dropped; the connection stays
    return true;
  });
}

StreamListener::Outcome startPhoneListenerOn(const std::string& host, int port,
                                             LineConsumer onLine) {
  auto gate = std::make_shared<PhoneGate>(kTcpDoor);
  return StreamListener::listenTcp(dispatch::globalQueue(), host, port,
                                   admitting(gate, std::move(onLine)), sayingAcceptFailures(gate));
}

StreamListener::Outcome startLocalPhoneListenerIn(const std::string& folder, LineConsumer onLine) {
  auto gate = std::make_shared<PhoneGate>(kSocketName);
  return StreamListener::listenLocal(dispatch::globalQueue(), folder, kSocketName,
                                     admitting(gate, std::move(onLine)),
                                     sayingAcceptFailures(gate));
}

std::optional<std::string> phoneSocketFolderFromEnvironment() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  return std::string(runtime) + "/zembrad-serial-midi";
}

void startPhoneListeners(LineConsumer onLine) {
  // Both live until the process ends, like the doors they stand for.
  static std::unique_ptr<StreamListener> tcpDoor;
  static std::unique_ptr<StreamListener> localDoor;
  if (!tcpDoor) {
    auto outcome = startPhoneListenerOn(phoneControl.phoneHost, phoneControl.phonePort, onLine);
    tcpDoor = std::move(outcome.listener);
    if (tcpDoor) {
      logLine("[zembrad-serial] TCP 127.0.0.1:9001 已监听（手机控制入口）");
    } else {
      logLine("[zembrad-serial] ⚠️ TCP 9001 监听失败（手机控制不可用）：" +
              outcome.failure);
    }
  }
  if (localDoor) return;
  std::string folder = phoneControl.phoneSocketFolder;
  if (folder.empty()) {
    const auto fromEnvironment = phoneSocketFolderFromEnvironment();
    if (!fromEnvironment) {
      logLine(
          "[zembrad-serial] ⚠️ XDG_RUNTIME_DIR "
          "未设置（或不是绝对路径），不建本地套接字（手机控制只经 TCP）");
      return;
    }
    folder = *fromEnvironment;
  }
  auto outcome = startLocalPhoneListenerIn(folder, std::move(onLine));
  localDoor = std::move(outcome.listener);
  if (localDoor) {
    logLine("[zembrad-serial] 本地套接字 " + localDoor->localAddress() +
            " 已监听（手机控制入口，仅本用户）");
  } else {
    logLine(
        "[zembrad-serial] ⚠️ 本地套接字监听失败（本地手机控制不可用）：" +
        outcome.failure);
  }
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Methods are words of letters ("GET", "PROPFIND"); a first word with a
// digit or a sign in it is a command ("G1"), never a method.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isRequestLine(std::string_view line) {
  const size_t firstSpace = line.find(' ');
  if (firstSpace == 0 || firstSpace == std::string_view::npos) return false;
  for (char c : line.substr(0, firstSpace)) {
    if (!isLetter(c)) return false;
  }
  const size_t secondSpace = line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos || secondSpace == firstSpace + 1) return false;
  std::string_view version = line.substr(secondSpace + 1);
  // "HTTP/" digit "." digit
  return version.size() == 8 && version.substr(0, 5) == "HTTP/" && isDigit(version[5]) &&
         version[6] == '.' && isDigit(version[7]);
}

bool isHostHeader(std::string_view line) {
  constexpr std::string_view kHost = "host:";
  if (line.size() < kHost.size()) return false;
  for (size_t i = 0; i < kHost.size(); ++i) {
    if (lower(line[i]) != kHost[i]) return false;
  }
  return true;
}

}  // namespace

bool looksLikeHttp(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
  return isRequestLine(line) || isHostHeader(line);
}
