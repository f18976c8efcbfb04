// The ALSA sequencer path on a real kernel: run inside the virtual machine
// (run-vm.sh), where Debian's kernel has the sequencer loaded. Outside it
// (no /dev/snd/seq) every case is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "platform/midi/midi_alsa.h"
#include "platform/midi/midi_system.h"
#include "platform/midi/tests/backend_cases.h"
#include "sequencer_listener.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_support::Child;
using testing_support::eventually;
using testing_support::linesOf;
using testing_support::readFile;

bool haveSequencer() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

#define REQUIRE_SEQUENCER() \
  if (!haveSequencer()) GTEST_SKIP() << "no ALSA sequencer here: run inside tests/vm/run-vm.sh"

TEST(AlsaBackend, EveryBackendCaseGivesItsBytesOrItsRefusal) {
  REQUIRE_SEQUENCER();
  auto backend = makeAlsaMidiSystem();
  uint32_t client = 0;
  uint32_t source = 0;
  ASSERT_EQ(backend->createClient("backend-test", client), midiOk);
  ASSERT_EQ(backend->createSource(client, "out", MidiProtocol::midi1, source), midiOk);
  EXPECT_EQ(backend->description(), "ALSA sequencer client " + std::to_string(client));
  SequencerListener listener;
  ASSERT_TRUE(listener.subscribeTo("backend-test", "out"));

  std::vector<Bytes> expected;
  for (const auto& c : backendCases()) {
    EXPECT_EQ(backend->receivedEventList(source, backendCaseList(c)), c.status) << c.name;
    expected.insert(expected.end(), c.heard.begin(), c.heard.end());
  }
  ASSERT_TRUE(listener.waitForCount(expected.size())) << listener.heard().size();
  std::this_thread::sleep_for(50ms);  // nothing more arrives
  EXPECT_EQ(hexAll(listener.messages()), hexAll(expected));
}

TEST(AlsaBackend, TicksDueInThePastOvertakeNothing) {
  REQUIRE_SEQUENCER();
  auto backend = makeAlsaMidiSystem();
  uint32_t client = 0;
  uint32_t source = 0;
  ASSERT_EQ(backend->createClient("backend-test", client), midiOk);
  ASSERT_EQ(backend->createSource(client, "out", MidiProtocol::midi1, source), midiOk);
  SequencerListener listener;
  ASSERT_TRUE(listener.subscribeTo("backend-test", "out"));

  // Ticks every 10 ms, every other one handed over 4 ms after its deadline,
  // with a Control Change due now after each: a tick goes on the queue ahead
  // of its hand-over time, a change at once, yet they arrive in hand-over
  // order. (Arrival stamps are not compared: when an emulated machine on a
  // busy host stalls, the sequencer's queue time can step back a little;
  // how exact the spacing is, is a figure of alsa_clock_bench.)
  const auto first = std::chrono::steady_clock::now() + 20ms;
  std::vector<Bytes> sent;
  for (int i = 0; i < 20; ++i) {
    const auto due = first + i * 10ms;
    std::this_thread::sleep_until(due + (i % 2) * 4ms);
    MidiEventList tick;
    tick.packets.resize(1);
    tick.packets[0].timeStamp = midiTimeStamp(due);
    tick.packets[0].wordCount = 1;
    tick.packets[0].words[0] = 0x10F80000;
    ASSERT_EQ(backend->receivedEventList(source, tick), midiOk);
    sent.push_back({0xF8});
    const BackendCase change{"", {0x20B00700u | static_cast<uint32_t>(i)}, midiOk, {}};
    ASSERT_EQ(backend->receivedEventList(source, backendCaseList(change)), midiOk);
    sent.push_back({0xB0, 0x07, static_cast<uint8_t>(i)});
  }
  ASSERT_TRUE(listener.waitForCount(sent.size()));
  const auto heard = listener.heard();
  std::vector<Bytes> received;
  for (const auto& entry : heard) received.push_back(entry.bytes);
  EXPECT_EQ(hexAll(received), hexAll(sent));
}

// The built daemon with a pseudo-terminal as its device.
class DaemonOnSequencer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SEQUENCER();
    char pattern[] = "/tmp/zembrad-vm-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    daemon.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  void startDaemon(const std::vector<std::string>& env) {
    std::vector<std::string> all{"ZEMBRAD_MIDI=alsa"};
    all.insert(all.end(), env.begin(), env.end());
    daemon = std::make_unique<Child>(std::vector<std::string>{ZEMBRAD_DAEMON_PATH},
                                     dir + "/daemon.out", dir + "/daemon.err", all);
    ASSERT_TRUE(daemon->started());
  }
  void startWithDevice() { startDaemon({"ZEMBRAD_PORT=" + device.path()}); }
  bool subscribe() { return listener.subscribeTo("ZembraD-Serial", "ZembraD"); }
  std::vector<std::string> daemonLog() { return linesOf(readFile(dir + "/daemon.err")); }
  bool logged(const std::string& line) {
    return eventually(
        [&] {
          const auto lines = daemonLog();
          return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        10s);
  }

  std::string dir;
  testing_support::PseudoTerminal device;
  SequencerListener listener;
  std::unique_ptr<Child> daemon;
};

TEST_F(DaemonOnSequencer, ListsItsPortUnderItsClientName) {
  startWithDevice();
  ASSERT_TRUE(
      eventually([] { return findSequencerPort("ZembraD-Serial", "ZembraD").has_value(); }, 10s))
      << readFile(dir + "/daemon.err");
  const auto port = *findSequencerPort("ZembraD-Serial", "ZembraD");
  const unsigned int readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  EXPECT_EQ(port.capability & readable, readable);
  EXPECT_EQ(port.capability & (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE), 0u);
  EXPECT_EQ(port.type, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  EXPECT_TRUE(
      logged("[zembrad-serial] MIDI: ALSA sequencer client " + std::to_string(port.clientId)))
      << readFile(dir + "/daemon.err");
}

TEST_F(DaemonOnSequencer, DeviceCommandsArriveAsTheirExactBytesInOrder) {
  struct Command {
    const char* line;
    Bytes bytes;
  };
  const std::vector<Command> commands = {
      {"G1 NOTEON 1 60 100", {0x90, 0x3C, 0x64}},
      {"G1 NOTEOFF 16 60", {0x8F, 0x3C, 0x00}},
      {"G1 NOTEON 2 61 0", {0x91, 0x3D, 0x00}},
      {"G1 CC 2 7 127", {0xB1, 0x07, 0x7F}},
      {"G1 MASTER 90", {0xB0, 0x07, 0x5A}},
      {"G1 STEM 2 64", {0xB0, 0x16, 0x40}},
      {"G1 MUTE 1 1", {0xB0, 0x1F, 0x7F}},
      {"G1 SOLO 3 0", {0xB0, 0x2B, 0x00}},
      {"G1 LOOP 1", {0xB0, 0x50, 0x7F}},
      {"G1 FX 300", {0xB0, 0x4A, 0x2C}},
      {"G1 STOP", {0xFC}},
  };
  startWithDevice();
  ASSERT_TRUE(subscribe()) << readFile(dir + "/daemon.err");
  std::string lines;
  std::vector<Bytes> expected;
  for (const auto& command : commands) {
    lines += std::string(command.line) + "\n";
    expected.push_back(command.bytes);
  }
  device.send(lines);
  ASSERT_TRUE(listener.waitForCount(expected.size(), 10000)) << readFile(dir + "/daemon.err");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(hexAll(listener.messages()), hexAll(expected));
}

TEST_F(DaemonOnSequencer, PanicBurstsArriveWholeAndInOrder) {
  startWithDevice();
  ASSERT_TRUE(subscribe()) << readFile(dir + "/daemon.err");
  std::vector<Bytes> expected;
  for (int burst = 0; burst < 3; ++burst) {
    for (uint8_t channel = 0; channel < 16; ++channel) {
      expected.push_back({static_cast<uint8_t>(0xB0 + channel), 123, 0});
      expected.push_back({static_cast<uint8_t>(0xB0 + channel), 120, 0});
    }
  }
  device.send("G1 PANIC\nG1 PANIC\nG1 PANIC\n");
  ASSERT_TRUE(listener.waitForCount(expected.size(), 10000)) << listener.heard().size();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(hexAll(listener.messages()), hexAll(expected));
}

TEST_F(DaemonOnSequencer, SelfTestPlaysItsScriptAndExitsZero) {
  startDaemon({"ZEMBRAD_PORT=" + dir + "/no-device", "ZEMBRAD_SELFTEST=1"});
  // The self-test waits 2 s before it plays: time to subscribe.
  ASSERT_TRUE(subscribe()) << readFile(dir + "/daemon.err");
  const auto status = daemon->waitFor(20s);
  ASSERT_TRUE(status) << "the self-test did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  std::this_thread::sleep_for(100ms);
  const auto messages = hexAll(listener.messages());
  ASSERT_GE(messages.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4),
            (std::vector<std::string>{"b0 07 64", "90 24 6e", "80 24 00", "fa"}));
  // The clock runs until the orderly stop at the end, which leaves no synth playing.
  for (size_t i = 4; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i], "f8") << i;
  EXPECT_EQ(messages.back(), "fc");
}

TEST_F(DaemonOnSequencer, ClockAt240BpmTicksForTenSeconds) {
  startWithDevice();
  ASSERT_TRUE(subscribe()) << readFile(dir + "/daemon.err");
  const auto started = std::chrono::steady_clock::now();
  device.send("G1 BPM 240\nG1 START\n");
  std::this_thread::sleep_for(10s);
  device.send("G1 STOP\n");
  const std::chrono::duration<double, std::milli> ran = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(eventually(
      [&] {
        const auto all = listener.messages();
        return !all.empty() && all.back() == Bytes{0xFC};
      },
      5s));
  const auto heard = listener.heard();
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(heard.front().bytes, Bytes{0xFA});
  std::vector<uint64_t> ticks;
  for (size_t i = 1; i + 1 < heard.size(); ++i) {
    EXPECT_EQ(heard[i].bytes, Bytes{0xF8}) << i;
    ticks.push_back(heard[i].arrivalNs);
  }
  // About 96 ticks a second of the machine's own clock from START to STOP:
  // the tempo asked for, not another. The bound is wide: on an emulated
  // machine on a busy host the clock's timer can miss a few deadlines, and
  // how exact the ticks are is a figure of alsa_clock_bench, not a test.
  const double expected = ran.count() / (60000.0 / (240 * 24));
  EXPECT_GE(static_cast<double>(ticks.size()), expected * 0.75);
  EXPECT_LE(static_cast<double>(ticks.size()), expected * 1.05);
}

// Tempo changes from the device at uneven moments while the clock runs: the
// pulse train goes on, so no tick arrives early. Slow tempos, so that the
// emulated machine's timer noise (a millisecond or two, more on a busy host)
// stays well inside the 10 % the check allows.
TEST_F(DaemonOnSequencer, TempoChangesAtUnevenMomentsBringNoShortTick) {
  startWithDevice();
  ASSERT_TRUE(subscribe()) << readFile(dir + "/daemon.err");
  const std::vector<std::pair<int, std::chrono::milliseconds>> changes = {
      {61, 173ms}, {40, 229ms}, {60, 97ms},  {45, 311ms}, {61, 143ms}, {50, 257ms},
      {40, 61ms},  {55, 199ms}, {61, 287ms}, {60, 131ms}, {42, 203ms},
  };
  device.send("G1 BPM 40\nG1 START\n");
  std::this_thread::sleep_for(300ms);
  for (const auto& [bpm, after] : changes) {
    device.send("G1 BPM " + std::to_string(bpm) + "\n");
    std::this_thread::sleep_for(after);
  }
  device.send("G1 STOP\n");
  ASSERT_TRUE(eventually(
      [&] {
        const auto all = listener.messages();
        return !all.empty() && all.back() == Bytes{0xFC};
      },
      5s));
  const auto heard = listener.heard();
  std::vector<uint64_t> ticks;
  for (const auto& entry : heard) {
    if (entry.bytes == Bytes{0xF8}) ticks.push_back(entry.arrivalNs);
  }
  ASSERT_GT(ticks.size(), 20u);
  const double shortest = 60e9 / (24 * 61);  // the fastest tempo's period, in ns
  for (size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_GE(static_cast<double>(ticks[i] - ticks[i - 1]), 0.9 * shortest) << "tick " << i;
  }
  const auto lines = daemonLog();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[zembrad-serial] clock 61 BPM（本机生成）"), 3);
}

// The phone port admits only the daemon's own user, on the kernel users run.
TEST_F(DaemonOnSequencer, PhoneDoorsAdmitTheirOwnUserOnly) {
  if (!testing_support::ClientAsUser::isRoot())
    GTEST_SKIP() << "needs root to run clients as users";
  startDaemon({"ZEMBRAD_PORT=" + device.path(), "XDG_RUNTIME_DIR=" + dir});
  ASSERT_TRUE(subscribe()) << readFile(dir + "/daemon.err");
  ASSERT_TRUE(logged("[zembrad-serial] TCP 127.0.0.1:9001 已监听（手机控制入口）"))
      << readFile(dir + "/daemon.err");
  const std::string socket = dir + "/zembrad-serial-midi/phone.sock";
  ASSERT_TRUE(
      logged("[zembrad-serial] 本地套接字 " + socket + " 已监听（手机控制入口，仅本用户）"));

  loopback::Client staying(9001);
  ASSERT_TRUE(staying.connected());
  ASSERT_TRUE(staying.send("G1 NOTEON 1 60 100\n"));
  ASSERT_TRUE(listener.waitForCount(1));
  {
    // A one-shot script goes through the local socket.
    testing_support::ClientAsUser oneShot(::geteuid(), socket, "G1 NOTEON 1 61 100\n",
                                          testing_support::ClientAsUser::Then::closeAtOnce);
    EXPECT_TRUE(oneShot.succeeded());
  }
  const uint32_t nobody = testing_support::ClientAsUser::nobody();
  // Refusal lines are written at most once a second.
  std::this_thread::sleep_for(1200ms);
  {
    testing_support::ClientAsUser stranger(nobody, 9001, "G1 NOTEON 1 62 100\n",
                                           testing_support::ClientAsUser::Then::waitForClose);
    EXPECT_TRUE(stranger.succeeded());  // the daemon closed it
  }
  EXPECT_TRUE(logged("[zembrad-serial] ⚠️ 9001 拒绝其他用户（uid " +
                     std::to_string(nobody) + "）的连接"));
  ASSERT_TRUE(staying.send("G1 NOTEON 1 63 100\n"));
  ASSERT_TRUE(eventually(
      [&] {
        const auto all = listener.messages();
        return !all.empty() && all.back() == Bytes{0x90, 63, 100};
      },
      5s));
  // The one-shot client may be gone before the daemon looks: the kernel
  // recorded its user at connect, so its note plays.
  EXPECT_EQ(hexAll(listener.messages()),
            (std::vector<std::string>{"90 3c 64", "90 3d 64", "90 3f 64"}))
      << readFile(dir + "/daemon.err");
  const auto lines = daemonLog();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("拒绝其他用户") != std::string::npos;
                          }),
            1);
}

}  // namespace
