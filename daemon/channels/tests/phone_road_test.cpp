// The phone doors on the whole road: the real interpreter, the recording
// MIDI system, a pseudo-terminal as the device and a loopback DSP engine.
// Who may drive the daemon, and how its lines are read. Clients of another
// user run in child processes (the tests run as root).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "channels/phone_listener.h"
#include "interpreter/handle_line.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "tests/support/hub_device_fixture.h"
#include "tests/support/loopback.h"
#include "tests/support/midi_recording.h"

using namespace std::chrono_literals;
using testing_support::ClientAsUser;
using testing_support::eventually;

namespace {

// A note, and a forged permission prompt for the device.
const std::string kStrangerLines = "G1 NOTEON 1 60 100\nG1 RAW PERM forged|Bash|rm -rf ~\n";
const std::string kSentinel = "G1 SENTINEL";

class PhoneRoad : public testing_support::HubAndDevice {
 protected:
  void SetUp() override {
    HubAndDevice::SetUp();
    midi = std::make_shared<RecordingMidiSystem>();
    midiOut.midi = midi;
    ASSERT_TRUE(midiInit());
    char base[] = "/tmp/phone-road-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    baseFolder = base;
    socketFolder = baseFolder + "/zembrad-serial-midi";
  }

  void TearDown() override {
    {
      std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
      stopClock();
    }
    midiOut.sendQueue->sync([] {});
    HubAndDevice::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(baseFolder, ignored);
  }

  std::unique_ptr<StreamListener> openTcpDoor() {
    auto outcome = startPhoneListenerOn("127.0.0.1", 0, handleLine);
    EXPECT_NE(outcome.listener, nullptr) << outcome.failure;
    return std::move(outcome.listener);
  }

  std::unique_ptr<StreamListener> openLocalDoor() {
    auto outcome = startLocalPhoneListenerIn(socketFolder, handleLine);
    EXPECT_NE(outcome.listener, nullptr) << outcome.failure;
    return std::move(outcome.listener);
  }

  std::string socketPath() const { return socketFolder + "/phone.sock"; }

  // A line of the daemon's own user, sent after the strangers': once it has
  // reached the DSP engine, every connection accepted before it has been
  // admitted or refused.
  void sendSentinel(loopback::Client& mine) {
    ASSERT_TRUE(mine.connected());
    ASSERT_TRUE(mine.send(kSentinel + "\n"));
    ASSERT_TRUE(eventually(
        [&] { return dspEngine.receivedAll().find(kSentinel) != std::string::npos; }, 10s));
  }

  // Nothing but the sentinel went anywhere.
  void expectOnlyTheSentinel() {
    EXPECT_EQ(midi->count(), 0U);
    EXPECT_EQ(deviceTail(), "");
    EXPECT_EQ(dspEngine.receivedAll(), kSentinel + "\n");
  }

  std::shared_ptr<RecordingMidiSystem> midi;
  std::string baseFolder;
  std::string socketFolder;
};

size_t linesStartingWith(testing_support::LogCapture& log, const std::string& start) {
  size_t count = 0;
  for (const auto& line : log.lines()) count += line.starts_with(start);
  return count;
}

}  // namespace

TEST_F(PhoneRoad, AnotherUserResettingAtOnceOverTcpReachesNothing) {
  if (!ClientAsUser::isRoot()) GTEST_SKIP() << "needs root to run a client as another user";
  testing_support::LogCapture log;
  auto door = openTcpDoor();
  ASSERT_NE(door, nullptr);
  const auto started = std::chrono::steady_clock::now();
  const int tries = 200;
  for (int i = 0; i < tries; ++i) {
    ClientAsUser stranger(ClientAsUser::nobody(), door->localPort(), kStrangerLines,
                          ClientAsUser::Then::resetAtOnce);
    ASSERT_TRUE(stranger.succeeded()) << i;
  }
  loopback::Client mine(door->localPort());
  sendSentinel(mine);
  expectOnlyTheSentinel();

  // The refusals are said, at most once a second.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  const size_t refusals = linesStartingWith(log, "[zembrad-serial] ⚠️ 9001 ");
  EXPECT_GE(refusals, 1U);
  EXPECT_LE(refusals, static_cast<size_t>(seconds) + 1);
}

TEST_F(PhoneRoad, TheSameUsersOneShotsOverTheLocalSocketAllPlay) {
  auto door = openLocalDoor();
  ASSERT_NE(door, nullptr);
  const int shots = 20;
  for (int i = 0; i < shots; ++i) {
    {
      loopback::Client shot(socketPath());
      ASSERT_TRUE(shot.connected()) << i;
      ASSERT_TRUE(shot.send("G1 NOTEON 1 " + std::to_string(40 + i) + " 100\n"));
    }  // closed at once, whether the daemon has looked at it yet or not
    // One script after another, as a shell loop runs them.
    ASSERT_TRUE(eventually([&] { return midi->count() == static_cast<size_t>(i + 1); }, 10s)) << i;
  }
  // In the order the scripts ran: each was played before the next started.
  const std::vector<std::vector<uint8_t>> played = midi->messages();
  std::vector<std::vector<uint8_t>> expected;
  for (int i = 0; i < shots; ++i) expected.push_back({0x90, static_cast<uint8_t>(40 + i), 100});
  EXPECT_EQ(played, expected);
}

TEST_F(PhoneRoad, AnotherUserOnTheLocalSocketIsRefused) {
  if (!ClientAsUser::isRoot()) GTEST_SKIP() << "needs root to run a client as another user";
  testing_support::LogCapture log;
  auto door = openLocalDoor();
  ASSERT_NE(door, nullptr);
  const uint32_t nobody = ClientAsUser::nobody();
  {
    // As the daemon made it, the socket cannot even be reached.
    ClientAsUser stranger(nobody, socketPath(), kStrangerLines, ClientAsUser::Then::waitForClose);
    EXPECT_FALSE(stranger.reached());
  }
  // Opened up by hand (or reached through a descriptor handed over), the
  // kernel still names the user that connected.
  ASSERT_EQ(::chmod(baseFolder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socketFolder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socketPath().c_str(), 0666), 0);
  for (const auto then : {ClientAsUser::Then::waitForClose, ClientAsUser::Then::resetAtOnce}) {
    ClientAsUser stranger(nobody, socketPath(), kStrangerLines, then);
    EXPECT_TRUE(stranger.reached());
  }
  loopback::Client mine(socketPath());
  sendSentinel(mine);
  expectOnlyTheSentinel();
  const auto refusals = log.count("[zembrad-serial] ⚠️ phone.sock 拒绝其他用户（uid " +
                                  std::to_string(nobody) + "）的连接");
  EXPECT_GE(refusals, 1U);
  EXPECT_LE(refusals, 2U);  // at most once a second
}

// A client ending its lines in CR LF gets what it would with LF alone, on
// either door.
TEST_F(PhoneRoad, LinesEndingInCrLfMeanWhatTheySay) {
  struct CrLfCase {
    const char* send;
    std::vector<uint8_t> plays;  // the first MIDI message
    const char* logs = nullptr;  // a log line it writes
  };
  const std::vector<CrLfCase> cases = {
      {"G1 NOTEON 1 61 90\r\n", {0x90, 61, 90}},
      {"G1 CC 2 7 33 \t\r\n", {0xB1, 7, 33}},
      {"G1 BPM 90\r\n", {}, "[zembrad-serial] BPM 90"},
      {"G1 START\r\n", {0xFA}},
      {"G1 STOP\r\n", {0xFC}},
      {"G1 PANIC\r\n", {0xB0, 123, 0}},
  };
  auto tcpDoor = openTcpDoor();
  auto localDoor = openLocalDoor();
  ASSERT_TRUE(tcpDoor && localDoor);
  std::string passedOn;  // what the DSP engine gets: each line without its CR
  for (const bool local : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(local ? "local socket: " : "TCP: ") + c.send);
      testing_support::LogCapture log;
      midi->clear();
      auto client = local ? std::make_unique<loopback::Client>(socketPath())
                          : std::make_unique<loopback::Client>(tcpDoor->localPort());
      ASSERT_TRUE(client->send(c.send));
      if (!c.plays.empty()) {
        EXPECT_TRUE(eventually([&] {
          const auto played = midi->messages();
          return std::find(played.begin(), played.end(), c.plays) != played.end();
        })) << "not played";
      }
      if (c.logs != nullptr) {
        EXPECT_TRUE(log.waitForLine(c.logs));
      }
      std::string line = c.send;
      passedOn += line.erase(line.find_last_not_of(" \t\r\n") + 1) + "\n";
    }
  }
  // Each line was handled before the next was sent, so they reach the DSP
  // engine in this order.
  EXPECT_TRUE(eventually([&] { return dspEngine.receivedAll() == passedOn; }))
      << dspEngine.receivedAll();
  std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
  EXPECT_EQ(midiClock.clockBpm, 90);
}
