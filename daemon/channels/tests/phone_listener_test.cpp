// The phone listener with real loopback clients; lines go to a recorder in
// place of the interpreter.
#include <gtest/gtest.h>

#include <algorithm>

#include "channels/channels_state.h"
#include "channels/phone_listener.h"
#include "platform/net/tcp_listener.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using loopback::Client;
using testing_support::eventually;
using testing_support::LogCapture;

namespace {

const std::string kHttpWarning = "[zembrad-serial] ⚠️ 9001 收到 HTTP 请求，已断开（可能是跨协议攻击）";
const std::string kSentinel = "G1 END OF CASE";

struct LineRecorder {
  std::mutex linesLock;
  std::vector<std::string> lines;
  void add(const std::string& line) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.push_back(line);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> guard(linesLock);
    return lines;
  }
  bool has(const std::string& line) {
    auto all = snapshot();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
};

class PhoneListener : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = startPhoneListenerOn("127.0.0.1", 0, [this](const std::string& line) { recorder.add(line); });
    ASSERT_NE(listener, nullptr);
  }
  LineRecorder recorder;
  std::unique_ptr<TcpListener> listener;
};

// How a case ends, so the test knows every line has been handled.
enum class Ending {
  sentinel,      // a last line that the recorder waits for (left out of the comparison)
  halfClose,     // the client ends its stream; the daemon closes in turn
  daemonCloses,  // the daemon must close the connection by itself
};

struct ReceiveCase {
  const char* name;
  std::vector<std::string> sends;  // one send each, with a pause between
  Ending ending;
  std::vector<std::string> lines;  // what reaches the interpreter
  bool warns = false;              // the HTTP warning is written once
};

}  // namespace

TEST_F(PhoneListener, CutsTrimsAndHandsOnLines) {
  const std::string noLf(64 * 1024, 'x');
  const std::vector<ReceiveCase> cases = {
      {"LF", {"G1 START\n"}, Ending::sentinel, {"G1 START"}},
      {"CR LF keeps the CR", {"G1 START\r\n"}, Ending::sentinel, {"G1 START\r"}},
      {"several lines in one send", {"G1 A\nG1 B\n\nG1 C\n"}, Ending::sentinel, {"G1 A", "G1 B", "", "G1 C"}},
      {"a line split across two sends", {"G1 STA", "RT\n"}, Ending::sentinel, {"G1 START"}},
      {"blanks, tabs and other Zs trimmed, inner ones kept",
       {" \t G1 CC 1\t7 100 \t\n", "\u3000G1 STOP\u00a0\u2003\n"},
       Ending::sentinel,
       {"G1 CC 1\t7 100", "G1 STOP"}},
      {"invalid UTF-8 dropped, the connection stays", {"G1 \xff\xfe\n", "G1 OK\n"}, Ending::sentinel, {"G1 OK"}},
      {"a partial line then the end of the stream", {"G1 A\nG1 PART"}, Ending::halfClose, {"G1 A"}},
      {"64 KiB without LF disconnects", {"G1 A\n", noLf}, Ending::daemonCloses, {"G1 A"}},
      {"an HTTP POST with G1 lines in its body executes none",
       {"POST / HTTP/1.1\r\nHost: 127.0.0.1:9001\r\nContent-Type: text/plain\r\nContent-Length: 44\r\n\r\n"
        "G1 ACTION 0 continue\nG1 PERM abc allow\n"},
       Ending::daemonCloses,
       {},
       true},
      {"a request line with any method, split from its headers",
       {"G1 A\n", "PROPFIND /x?y=1 HTTP/1.0\n", "G1 PERM abc allow\n"},
       Ending::daemonCloses,
       {"G1 A"},
       true},
      {"a Host header in any case",
       {"G1 A\nhOsT:evil.example\nG1 PERM abc allow\n"},
       Ending::daemonCloses,
       {"G1 A"},
       true},
      {"commands that only mention HTTP pass",
       {"G1 RAW GET HTTP/1.1 now\n", "G1 HELLO host: me\n", "G1 NP HTTP/1.1\n"},
       Ending::sentinel,
       {"G1 RAW GET HTTP/1.1 now", "G1 HELLO host: me", "G1 NP HTTP/1.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> guard(recorder.linesLock);
      recorder.lines.clear();
    }
    LogCapture log;
    Client client(listener->localPort());
    ASSERT_TRUE(client.connected());
    for (size_t i = 0; i < c.sends.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(20ms);
      client.send(c.sends[i]);  // may fail once the daemon has closed
    }
    std::vector<std::string> got;
    switch (c.ending) {
      case Ending::sentinel:
        client.send(kSentinel + "\n");
        ASSERT_TRUE(eventually([&] { return recorder.has(kSentinel); }));
        got = recorder.snapshot();
        got.pop_back();
        break;
      case Ending::halfClose:
        client.shutdownWrite();
        ASSERT_TRUE(client.waitForClose());
        got = recorder.snapshot();
        break;
      case Ending::daemonCloses:
        ASSERT_TRUE(client.waitForClose());
        got = recorder.snapshot();
        break;
    }
    EXPECT_EQ(got, c.lines);
    const auto logged = log.lines();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), kHttpWarning), c.warns ? 1 : 0);
  }
}

TEST_F(PhoneListener, TwoClientsAtOnceKeepTheirOwnOrder) {
  Client first(listener->localPort());
  Client second(listener->localPort());
  ASSERT_TRUE(first.connected() && second.connected());
  const int count = 300;
  std::thread other([&] {
    for (int i = 0; i < count; ++i) second.send("G1 B " + std::to_string(i) + "\n");
  });
  for (int i = 0; i < count; ++i) first.send("G1 A " + std::to_string(i) + "\n");
  other.join();
  ASSERT_TRUE(eventually([&] { return recorder.snapshot().size() == 2 * count; }));
  std::vector<std::string> fromFirst, fromSecond;
  for (const auto& line : recorder.snapshot()) (line[3] == 'A' ? fromFirst : fromSecond).push_back(line);
  ASSERT_EQ(fromFirst.size(), static_cast<size_t>(count));
  ASSERT_EQ(fromSecond.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(fromFirst[i], "G1 A " + std::to_string(i));
    EXPECT_EQ(fromSecond[i], "G1 B " + std::to_string(i));
  }
}

TEST_F(PhoneListener, AtMostEightConnectionsAtOnce) {
  const std::string kFull = "[zembrad-serial] ⚠️ 9001 已有 8 个连接，新连接已拒绝";
  LogCapture log;
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(std::make_unique<Client>(listener->localPort()));
    ASSERT_TRUE(open.back()->send("G1 OPEN " + std::to_string(i) + "\n"));
  }
  // The eight are in before more knock.
  ASSERT_TRUE(eventually([&] { return recorder.snapshot().size() == 8; }));

  const auto knocking = std::chrono::steady_clock::now();
  const int refusals = 20;
  for (int i = 0; i < refusals; ++i) {
    Client extra(listener->localPort());
    extra.send("G1 EXTRA\n");  // may fail: the daemon closes at once
    ASSERT_TRUE(extra.waitForClose()) << i;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - knocking);
  EXPECT_GE(log.count(kFull), 1U);
  EXPECT_LE(log.count(kFull), static_cast<size_t>(seconds.count()) + 1);  // at most one a second

  // The open ones are untouched.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(open[i]->send("G1 STILL " + std::to_string(i) + "\n"));
  ASSERT_TRUE(eventually([&] { return recorder.snapshot().size() == 16; }));
  EXPECT_FALSE(recorder.has("G1 EXTRA"));

  // A connection that ends frees its place.
  open[0].reset();
  EXPECT_TRUE(eventually([&] {
    Client late(listener->localPort());
    late.send("G1 LATE\n");
    return !late.waitForClose(200ms) && recorder.has("G1 LATE");
  }, 10s));
}

TEST_F(PhoneListener, AdmitsOnlyTheDaemonsOwnUser) {
  if (!testing_support::ClientAsUser::isRoot()) GTEST_SKIP() << "needs root to run a client as another user";
  LogCapture log;
  const uint32_t nobody = testing_support::ClientAsUser::nobody();
  {
    testing_support::ClientAsUser stranger(nobody, listener->localPort(), "G1 PERM req-1 allow\n",
                                           testing_support::ClientAsUser::Then::waitForClose);
    EXPECT_TRUE(stranger.succeeded());  // closed by the daemon
  }
  EXPECT_EQ(log.count("[zembrad-serial] ⚠️ 9001 拒绝其他用户（uid " + std::to_string(nobody) + "）的连接"), 1U);
  {
    // Sends and closes before the daemon can look: still not admitted.
    testing_support::ClientAsUser gone(nobody, listener->localPort(), "G1 PERM req-2 allow\n",
                                       testing_support::ClientAsUser::Then::closeAtOnce);
    EXPECT_TRUE(gone.succeeded());
  }

  Client mine(listener->localPort());
  ASSERT_TRUE(mine.send("G1 MINE\n"));
  ASSERT_TRUE(eventually([&] { return recorder.has("G1 MINE"); }));
  EXPECT_EQ(recorder.snapshot(), std::vector<std::string>{"G1 MINE"});
}

TEST_F(PhoneListener, ListensOnLoopbackOnly) {
  EXPECT_EQ(listener->localAddress(), "127.0.0.1");
  Client client(listener->localPort());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.localAddress(), "127.0.0.1");

  // The port taken: the listener cannot be created.
  EXPECT_EQ(startPhoneListenerOn("127.0.0.1", listener->localPort(), [](const std::string&) {}), nullptr);
}

TEST(PhoneListenerStart, ReportsWhetherTheListenerCouldBeCreated) {
  testing_support::resetBridge();
  loopback::FakeDspEngine portTaken;  // any listener holding the port
  ASSERT_TRUE(portTaken.listening());
  phoneControl.phonePort = portTaken.port();
  EXPECT_FALSE(startPhoneListener([](const std::string&) {}));

  phoneControl.phonePort = 0;
  EXPECT_TRUE(startPhoneListener([](const std::string&) {}));
  phoneControl.phonePort = 9001;
}
