// The phone doors with real clients, on TCP and on the local socket; lines
// go to a recorder in place of the interpreter.
#include "channels/phone_listener.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "channels/forwarder.h"
#include "platform/net/stream_listener.h"
#include "tests/support/fake_dsp_engine.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using loopback::Client;
using testing_support::eventually;
using testing_support::LogCapture;

namespace {

// No case may send this line itself: the wait ends at its first appearance, and the last recorded
// line is then dropped as the sentinel.
const std::string kSentinel = "G1 END OF CASE";

// The listener's handler adds lines while the test thread polls for them, so both sides go through
// linesLock.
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
  // Searches a copy and takes no lock of its own: snapshot() locks linesLock, and a std::mutex
  // must not be locked twice by one thread.
  bool has(const std::string& line) {
    auto all = snapshot();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
};

// The test parameter: it picks the listener in SetUp, the address in connect() and the door's name
// in warning().
enum class Door { tcp, localSocket };

// Each door's tests run on both: they share one way of handling lines.
class PhoneDoor : public ::testing::TestWithParam<Door> {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char base[] = "/tmp/phone-door-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    folder = base;
    const auto onLine = [this](const std::string& line) { recorder.add(line); };
    // Port 0 lets the system choose a free port, which connect() reads back through localPort().
    auto outcome = GetParam() == Door::tcp
                       ? startPhoneListenerOn("127.0.0.1", 0, onLine)
                       : startLocalPhoneListenerIn(folder + "/zembrad-serial-midi", onLine);
    listener = std::move(outcome.listener);
    ASSERT_NE(listener, nullptr) << outcome.failure;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown. The listener
    // is still alive here, as members are destroyed after TearDown.
    std::filesystem::remove_all(folder, ignored);
  }

  std::unique_ptr<Client> connect() {
    return GetParam() == Door::tcp ? std::make_unique<Client>(listener->localPort())
                                   : std::make_unique<Client>(listener->localAddress());
  }
  // How the door is named in the log.
  std::string warning(const std::string& text) {
    // The TCP door is named 9001 in the log even though the test listens on a port the system
    // chose.
    return "[zembrad-serial] ⚠️ " +
           std::string(GetParam() == Door::tcp ? "9001" : "phone.sock") + " " + text;
  }

  std::string folder;
  LineRecorder recorder;
  // Declared after recorder and therefore destroyed before it, since the listener's handler writes
  // into recorder.
  std::unique_ptr<StreamListener> listener;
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

TEST_P(PhoneDoor, CutsTrimsAndHandsOnLines) {
  // Exactly 65536 bytes with no LF, the length at which the daemon is expected to give up on a
  // line.
  const std::string noLf(64 * 1024, 'x');
  // Only one CR goes with the LF, and blanks are trimmed after that: "G1 STOP \t\r\n" becomes "G1
  // STOP", while "G1 A\r\r\n" keeps its first CR because a CR is not trimmed as a blank. Empty
  // lines are handed on too, as the "" between "G1 B" and "G1 C" shows.
  const std::vector<ReceiveCase> cases = {
      {"LF", {"G1 START\n"}, Ending::sentinel, {"G1 START"}},
      {"CR LF: the CR goes with the LF",
       {"G1 START\r\n", "G1 STOP \t\r\n", "G1 A\r\r\n"},
       Ending::sentinel,
       {"G1 START", "G1 STOP", "G1 A\r"}},
      {"several lines in one send",
       {"G1 A\nG1 B\n\nG1 C\n"},
       Ending::sentinel,
       {"G1 A", "G1 B", "", "G1 C"}},
      {"a line split across two sends", {"G1 STA", "RT\n"}, Ending::sentinel, {"G1 START"}},
      {"blanks, tabs and other Zs trimmed, inner ones kept",
       {" \t G1 CC 1\t7 100 \t\n", "\u3000G1 STOP\u00a0\u2003\n"},
       Ending::sentinel,
       {"G1 CC 1\t7 100", "G1 STOP"}},
      {"invalid UTF-8 dropped, the connection stays",
       {"G1 \xff\xfe\n", "G1 OK\n"},
       Ending::sentinel,
       {"G1 OK"}},
      {"a partial line then the end of the stream", {"G1 A\nG1 PART"}, Ending::halfClose, {"G1 A"}},
      {"64 KiB without LF disconnects", {"G1 A\n", noLf}, Ending::daemonCloses, {"G1 A"}},
      {"an HTTP POST with G1 lines in its body executes none",
       {"POST / HTTP/1.1\r\nHost: 127.0.0.1:9001\r\nContent-Type: text/plain\r\nContent-Length: "
        "44\r\n\r\n"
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
      // The recorder serves every case of the test, so lines from the case before have to go
      // first.
      std::lock_guard<std::mutex> guard(recorder.linesLock);
      recorder.lines.clear();
    }
    // A new capture for each case, so the warning counted at the end belongs to this case alone.
    LogCapture log;
    auto connection = connect();
    Client& client = *connection;
    ASSERT_TRUE(client.connected());
    for (size_t i = 0; i < c.sends.size(); ++i) {
      // The pause makes it likely that the daemon reads the pieces separately; sent back to back,
      // the kernel could join them and the split would go untested.
      if (i > 0) std::this_thread::sleep_for(20ms);
      client.send(c.sends[i]);  // may fail once the daemon has closed
    }
    std::vector<std::string> got;
    switch (c.ending) {
      case Ending::sentinel:
        // Sent on the same connection, whose lines are handled in order: once it is recorded, so
        // is everything the case sent before it.
        client.send(kSentinel + "\n");
        ASSERT_TRUE(eventually([&] { return recorder.has(kSentinel); }));
        got = recorder.snapshot();
        got.pop_back();
        break;
      case Ending::halfClose:
        // Only the sending side ends, so the client can still see the daemon close. That close
        // comes after the complete lines were handled; "G1 PART" has no LF and is not handed on.
        client.shutdownWrite();
        ASSERT_TRUE(client.waitForClose());
        got = recorder.snapshot();
        break;
      case Ending::daemonCloses:
        // The client has not ended its stream here, so a close can only come from the daemon.
        ASSERT_TRUE(client.waitForClose());
        got = recorder.snapshot();
        break;
    }
    EXPECT_EQ(got, c.lines);
    const auto logged = log.lines();
    const auto httpWarning = warning("收到 HTTP 请求，已断开（可能是跨协议攻击）");
    // Cases without HTTP must log no such warning, and that includes the 64 KiB one, which is
    // disconnected for another reason.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), httpWarning), c.warns ? 1 : 0);
  }
}

TEST_P(PhoneDoor, TwoClientsAtOnceKeepTheirOwnOrder) {
  auto firstConnection = connect();
  auto secondConnection = connect();
  Client& first = *firstConnection;
  Client& second = *secondConnection;
  ASSERT_TRUE(first.connected() && second.connected());
  const int count = 300;
  // The second client sends from its own thread so that the two streams overlap at the daemon.
  std::thread other([&] {
    for (int i = 0; i < count; ++i) second.send("G1 B " + std::to_string(i) + "\n");
  });
  for (int i = 0; i < count; ++i) first.send("G1 A " + std::to_string(i) + "\n");
  other.join();
  ASSERT_TRUE(eventually([&] { return recorder.snapshot().size() == 2 * count; }));
  std::vector<std::string> fromFirst, fromSecond;
  // Index 3 is the letter after "G1 ", which tells the two clients apart. Order is checked within
  // each client only, as the interleaving may differ from run to run.
  for (const auto& line : recorder.snapshot())
    (line[3] == 'A' ? fromFirst : fromSecond).push_back(line);
  // The sizes are asserted because the loop below indexes both vectors up to count.
  ASSERT_EQ(fromFirst.size(), static_cast<size_t>(count));
  ASSERT_EQ(fromSecond.size(), static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(fromFirst[i], "G1 A " + std::to_string(i));
    EXPECT_EQ(fromSecond[i], "G1 B " + std::to_string(i));
  }
}

TEST_P(PhoneDoor, AtMostEightConnectionsAtOnce) {
  const std::string kFull = warning("已有 8 个连接，新连接已拒绝");
  LogCapture log;
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 8; ++i) {
    open.push_back(connect());
    ASSERT_TRUE(open.back()->send("G1 OPEN " + std::to_string(i) + "\n"));
  }
  // The eight are in before more knock.
  ASSERT_TRUE(eventually([&] { return recorder.snapshot().size() == 8; }));

  // Taken before the first refusal, so the measured time covers all the warnings counted below.
  const auto knocking = std::chrono::steady_clock::now();
  const int refusals = 20;
  for (int i = 0; i < refusals; ++i) {
    auto extra = connect();
    extra->send("G1 EXTRA\n");  // may fail: the daemon closes at once
    // Waiting for each close makes sure the refusal has happened before the next client knocks.
    ASSERT_TRUE(extra->waitForClose()) << i;
  }
  // The cast drops the fraction: 20 refusals within 0.4 s give 0 and allow one warning, 2.7 s
  // gives 2 and allows three.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - knocking);
  EXPECT_GE(log.count(kFull), 1U);
  EXPECT_LE(log.count(kFull), static_cast<size_t>(seconds.count()) + 1);  // at most one a second

  // The open ones are untouched.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(open[i]->send("G1 STILL " + std::to_string(i) + "\n"));
  // Eight first lines and eight more; together with the check below, this shows that the refused
  // clients added nothing.
  ASSERT_TRUE(eventually([&] { return recorder.snapshot().size() == 16; }));
  EXPECT_FALSE(recorder.has("G1 EXTRA"));

  // A connection that ends frees its place.
  open[0].reset();
  EXPECT_TRUE(eventually(
      [&] {
        // The daemon may notice the closed client only after a while, so each attempt knocks with
        // a new connection. It counts as admitted when it is still open after 200 ms and its line
        // was recorded.
        auto late = connect();
        late->send("G1 LATE\n");
        return !late->waitForClose(200ms) && recorder.has("G1 LATE");
      },
      10s));
}

INSTANTIATE_TEST_SUITE_P(BothDoors, PhoneDoor, ::testing::Values(Door::tcp, Door::localSocket),
                         [](const auto& info) {
                           // These become part of the test names, where GoogleTest accepts no
                           // blanks or hyphens.
                           return info.param == Door::tcp ? "Tcp" : "LocalSocket";
                         });

TEST(PhoneTcpDoor, AdmitsOnlyTheDaemonsOwnUser) {
  if (!testing_support::ClientAsUser::isRoot())
    GTEST_SKIP() << "needs root to run a client as another user";
  LineRecorder recorder;
  auto listener = startPhoneListenerOn("127.0.0.1", 0, [&](const std::string& line) {
                    recorder.add(line);
                  }).listener;
  ASSERT_NE(listener, nullptr);
  LogCapture log;
  const uint32_t nobody = testing_support::ClientAsUser::nobody();
  {
    testing_support::ClientAsUser stranger(nobody, listener->localPort(), "G1 PERM req-1 allow\n",
                                           testing_support::ClientAsUser::Then::waitForClose);
    // The helper succeeds once it has seen the close, so the refusal can be looked up in the log
    // right after.
    EXPECT_TRUE(stranger.succeeded());  // closed by the daemon
  }
  EXPECT_EQ(log.count("[zembrad-serial] ⚠️ 9001 拒绝其他用户（uid " +
                      std::to_string(nobody) + "）的连接"),
            1U);
  {
    // Sends and closes before the daemon can look: still not admitted.
    testing_support::ClientAsUser gone(nobody, listener->localPort(), "G1 NOTEON 1 36 110\n",
                                       testing_support::ClientAsUser::Then::closeAtOnce);
    EXPECT_TRUE(gone.succeeded());
  }

  Client mine(listener->localPort());
  ASSERT_TRUE(mine.send("G1 MINE\n"));
  ASSERT_TRUE(eventually([&] { return recorder.has("G1 MINE"); }));
  // The exact comparison also covers the two clients before: neither the PERM line nor the NOTEON
  // line may have been handed on.
  EXPECT_EQ(recorder.snapshot(), std::vector<std::string>{"G1 MINE"});
}

TEST(PhoneTcpDoor, ListensOnLoopbackOnly) {
  auto listener = startPhoneListenerOn("127.0.0.1", 0, [](const std::string&) {}).listener;
  ASSERT_NE(listener, nullptr);
  EXPECT_EQ(listener->localAddress(), "127.0.0.1");
  Client client(listener->localPort());
  ASSERT_TRUE(client.connected());
  // The client's own end is on loopback too, so the connection did not go through another
  // interface.
  EXPECT_EQ(client.localAddress(), "127.0.0.1");

  // The port taken: the listener cannot be created, and the system says why.
  const auto taken =
      startPhoneListenerOn("127.0.0.1", listener->localPort(), [](const std::string&) {});
  EXPECT_EQ(taken.listener, nullptr);
  EXPECT_EQ(taken.failure, "Address already in use");
}

// Start-up opens both doors and says for each whether it listens, and why not.
TEST(PhoneListenerStart, SaysForEachDoorWhetherItListens) {
  testing_support::resetDaemonState();
  char base[] = "/tmp/phone-start-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointer from getenv may no longer be valid once the variable is changed
  // below.
  const std::string savedRuntime = runtime != nullptr ? runtime : "";
  loopback::FakeDspEngine portTaken;  // any listener holding the port
  ASSERT_TRUE(portTaken.listening());
  {
    LogCapture log;
    // Both doors are made to fail in one start, which shows that a failed TCP door does not keep
    // the other from being tried and reported.
    phoneControl.phonePort = portTaken.port();
    ::unsetenv("XDG_RUNTIME_DIR");
    startPhoneListeners([](const std::string&) {});
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "[zembrad-serial] ⚠️ TCP 9001 监听失败（手机控制不可用）：Address "
            "already in use",
            "[zembrad-serial] ⚠️ XDG_RUNTIME_DIR "
            "未设置（或不是绝对路径），不建本地套接字（手机控制只经 TCP）"}));
  }
  {
    LogCapture log;
    // Any free port will do now, yet the expected log line still says 9001.
    phoneControl.phonePort = 0;
    ::setenv("XDG_RUNTIME_DIR", base, 1);
    startPhoneListeners([](const std::string&) {});
    const std::string socket = std::string(base) + "/zembrad-serial-midi/phone.sock";
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "[zembrad-serial] TCP 127.0.0.1:9001 已监听（手机控制入口）",
                  "[zembrad-serial] 本地套接字 " + socket + " 已监听（手机控制入口，仅本用户）"}));
    // A real connection backs up the log line: the socket exists at the announced path and accepts
    // clients.
    Client mine(socket);
    EXPECT_TRUE(mine.connected());
  }
  // phoneControl outlives this test, so the port is put back for whatever runs later in the
  // process.
  phoneControl.phonePort = 9001;
  if (runtime != nullptr) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
}
