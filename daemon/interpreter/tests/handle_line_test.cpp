// handleLine against real parts: the recording MIDI system, a pseudo-terminal
// as the device, a loopback DSP engine and the fake hub.
#include "interpreter/handle_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "channels/forwarder.h"
#include "midi/midi_out.h"
#include "platform/os/serial_port.h"
#include "relay/hub_client.h"
#include "serial/connection.h"
#include "tests/support/fake_dsp_engine.h"
#include "tests/support/fake_hub.h"
#include "tests/support/interpreter_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_support::eventually;

// Each row starts from an empty recording and lists the exact messages its line must produce, an
// empty list meaning none. The recording can be read straight after handleLine because midi::send
// hands over inside sendQueue->sync, which runs the hand-over before it returns.
TEST_F(InterpreterTest, CommandLinesBecomeMidiBytes) {
  struct Case {
    std::string line;
    std::vector<Bytes> sent;
  };
  // Numbers are cut to their low bits, not clamped: channel 0 becomes (0 − 1) & 0x0F = 15, hence
  // 0x9F, and value 200 becomes 200 & 0x7F = 72, hence 0x48. A field that is no number or does not
  // fit in 64 bits takes the default, so 12345678901234567890 gives velocity 100 (0x64). Stem
  // numbers are the exception: outside 0 to 3 the line sends nothing.
  const Case cases[] = {
      {"G1 NOTEON", {{0x90, 0x3C, 0x64}}},
      {"G1 NOTEON 1 36 110", {{0x90, 0x24, 0x6E}}},
      {"G1 NOTEON 10 36 110", {{0x99, 0x24, 0x6E}}},
      {"G1 NOTEON 0 36 110", {{0x9F, 0x24, 0x6E}}},
      {"G1 NOTEON 17 36 110", {{0x90, 0x24, 0x6E}}},
      {"G1 NOTEON -9223372036854775808 1 1", {{0x9F, 0x01, 0x01}}},  // channel − 1 wraps
      {"G1 NOTEON 1 x 90", {{0x90, 0x3C, 0x5A}}},
      {"G1 NOTEON 1 36 +90", {{0x90, 0x24, 0x5A}}},
      {"G1 NOTEON 1 36 12345678901234567890", {{0x90, 0x24, 0x64}}},
      {"G1   NOTEON  1  36   110  ", {{0x90, 0x24, 0x6E}}},
      {"G1 NOTEON 1 36 110 extra fields", {{0x90, 0x24, 0x6E}}},
      {"G1 NOTEOFF", {{0x80, 0x3C, 0x00}}},
      {"G1 NOTEOFF 2 64 5", {{0x81, 0x40, 0x05}}},
      {"G1 CC", {{0xB0, 0x00, 0x00}}},
      {"G1 CC 1 7 200", {{0xB0, 0x07, 0x48}}},
      {"G1 CC 1 7 -1", {{0xB0, 0x07, 0x7F}}},
      {"G1 CC 16 300 0", {{0xBF, 0x2C, 0x00}}},
      {"G1 STEM 0 200", {{0xB0, 0x14, 0x48}}},
      {"G1 STEM 3 100", {{0xB0, 0x17, 0x64}}},
      {"G1 STEM 4 100", {}},
      {"G1 STEM -1 100", {}},
      {"G1 STEM", {{0xB0, 0x14, 0x00}}},
      {"G1 MUTE 2 5", {{0xB0, 0x20, 0x7F}}},
      {"G1 MUTE", {{0xB0, 0x1E, 0x00}}},
      {"G1 MUTE 9 1", {}},
      {"G1 SOLO 3 0", {{0xB0, 0x2B, 0x00}}},
      {"G1 SOLO 1 -1", {{0xB0, 0x29, 0x7F}}},
      {"G1 SOLO 4 1", {}},
      {"G1 MASTER", {{0xB0, 0x07, 0x64}}},
      {"G1 MASTER 128", {{0xB0, 0x07, 0x00}}},
      {"G1 LOOP -3", {{0xB0, 0x50, 0x7F}}},
      {"G1 LOOP", {{0xB0, 0x50, 0x00}}},
      {"G1 FX 300", {{0xB0, 0x4A, 0x2C}}},
      {"G1 FX", {{0xB0, 0x4A, 0x00}}},
      {"G1 STOP", {{0xFC}}},
      {"G1 CLOCK", {}},
      {"G1 HELLO box", {}},
      {"G1 WHATEVER 1 2 3", {}},
      // Not commands: case, tab, CR, missing space or pieces.
      {"G1 noteon 1 36 110", {}},
      {"G1 NOTEON\t1 36 110", {}},
      {"G1 START\r", {}},
      {"g1 NOTEON", {}},
      {"G1", {}},
      {"G1NOTEON 1 36 110", {}},
      {"G1    ", {}},
      {"", {}},
      {"NOTEON 1 36 110", {}},
  };
  for (const auto& c : cases) {
    midi->clear();
    handleLine(c.line);
    EXPECT_EQ(midi->messages(), c.sent) << '"' << c.line << '"';
  }
  // No row may start the clock: STOP sends 0xFC without a timer running, and START with a trailing
  // CR is not START.
  EXPECT_FALSE(midiClock.clockTimer);
}

TEST_F(InterpreterTest, PanicSendsAllNotesOffThenAllSoundOffPerChannel) {
  handleLine("G1 PANIC");
  std::vector<Bytes> expected;
  // On a channel 123 goes before 120, and a channel is finished before the next begins: 32
  // messages in all.
  for (uint8_t c = 0; c < 16; ++c) {
    expected.push_back({static_cast<uint8_t>(0xB0 + c), 123, 0});
    expected.push_back({static_cast<uint8_t>(0xB0 + c), 120, 0});
  }
  EXPECT_EQ(midi->messages(), expected);
}

TEST_F(InterpreterTest, BpmClampsStoresAndLogsWithoutStartingTheClock) {
  struct Case {
    std::string line;
    int64_t stored;
  };
  // The row before abc leaves 240, so the 120 that follows shows that an unreadable tempo writes
  // the default and does not keep the old one. Out-of-range numbers are clamped instead, 300 to
  // 240 and -5 to 40.
  const Case cases[] = {
      {"G1 BPM 90", 90},   {"G1 BPM 300", 240}, {"G1 BPM 10", 40},
      {"G1 BPM -5", 40},   {"G1 BPM 40", 40},   {"G1 BPM 240", 240},
      {"G1 BPM abc", 120}, {"G1 BPM", 120},     {"G1 BPM 99999999999999999999", 120},
  };
  for (const auto& c : cases) {
    log.clear();
    handleLine(c.line);
    EXPECT_EQ(midiClock.clockBpm, c.stored) << c.line;
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[zembrad-serial] BPM " + std::to_string(c.stored)})
        << c.line;
  }
  // handleTempoCommand reschedules only an existing timer, so a stopped clock stays stopped and no
  // tick is sent.
  EXPECT_FALSE(midiClock.clockTimer);
  EXPECT_EQ(midi->count(), 0u);
}

TEST_F(InterpreterTest, NoticesAndGreetingsAreLogged) {
  handleLine("C1 HELLO from device");
  handleLine("G1 HELLO ZembraD  v2");
  handleLine("C1 BATTERY 80");
  handleLine("c1 refresh");  // no class: silent
  handleLine("C_SESS x");    // the reader's echo, not the interpreter's
  handleLine("G1 UNKNOWN 1");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[device] C1 HELLO from device",
                                      "[zembrad-serial] 设备上线：G1 HELLO ZembraD  v2",
                                      "[device] C1 BATTERY 80"}));
}

TEST_F(InterpreterTest, RelaysAndRawReachTheDevice) {
  testing_support::PseudoTerminal device;
  auto port = PortHandle::open(device.path(), PortHandle::Mode::ReadWrite);
  ASSERT_TRUE(port);
  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort = port;
  }
  const std::pair<std::string, std::string> cases[] = {
      {"G1 SESS a  b|c ", "SESS a  b|c \n"},  // relayed unchanged: both spaces, trailing blank
      {"G1 NP title|artist|1", "NP title|artist|1\n"},
      {"G1 AG 1 2", "AG 1 2\n"},
      {"G1 DETAIL x", "DETAIL x\n"},
      {"G1 NET up", "NET up\n"},
      {"G1 NET", "NET\n"},
      {"G1 RAW a  b", "a b\n"},  // rejoined with single spaces
      {"G1 RAW  one   two three ", "one two three\n"},
      {"G1 RAW alone", ""},
      {"G1 RAW", ""},
      {"G1 SESSX y", ""},
  };
  std::string expected;
  // The rows share one stream, so the expected text is built up in row order; an empty string
  // stands for a line that writes nothing, such as RAW with a single word after it.
  for (const auto& [line, written] : cases) {
    handleLine(line);
    expected += written;
  }
  // This closing line marks the end of the stream: a stray write from an earlier row would stand
  // before it and break the comparison.
  handleLine("G1 RAW end mark");
  expected += "end mark\n";
  EXPECT_EQ(device.receive(3s, "end mark\n"), expected);
  // Gives up the shared port before the pseudo-terminal goes out of scope.
  std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
  deviceWrites.writePort.reset();
}

// Terminal controls in peer text are escaped on the log and nowhere else:
// the device, the DSP engine and MIDI get the bytes as they came.
TEST_F(InterpreterTest, PeerControlsAreEscapedInTheLogOnly) {
  testing_support::PseudoTerminal device;
  auto port = PortHandle::open(device.path(), PortHandle::Mode::ReadWrite);
  ASSERT_TRUE(port);
  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort = port;
  }
  loopback::FakeDspEngine engine;
  setDspPort(engine.port());

  const std::string title =
      "C1 HELLO \x1b]0;pwned\x07\x1b[2J\r\tx\x7f\xc2\x9b"
      "31m\x01";
  const std::string relay =
      "G1 NET \x1b[2Jup\x1b"
      "c";
  const std::string greeting = "G1 HELLO \xc2\x85\x1b[1A";
  // The relay's text reaches the log only with the debug switch.
  ::setenv("ZEMBRAD_DEBUG_SERIAL", "1", 1);
  handleLine(title);
  handleLine(relay);
  handleLine(greeting);

  EXPECT_EQ(device.receive(3s, "c\n"),
            "NET \x1b[2Jup\x1b"
            "c\n");
  // The C1 title does not go to the engine, so the greeting is the last text due there and its
  // tail serves as the end mark.
  ASSERT_TRUE(eventually([&] { return engine.received().ends_with("[1A\n"); }));
  EXPECT_EQ(engine.received(), relay + "\n" + greeting + "\n");
  // The result is kept and asserted after unsetenv, so a timeout here does not leave the switch on
  // for later tests.
  const bool relayLogged = log.waitForLine("[to-device] NET \\x1b[2Jup\\x1bc");
  ::unsetenv("ZEMBRAD_DEBUG_SERIAL");
  ASSERT_TRUE(relayLogged);
  // The writer logs on its own thread: compared as a set.
  auto lines = log.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[device] C1 HELLO \\x1b]0;pwned\\x07\\x1b[2J\\x0d\tx\\x7f\\u009b31m\\x01",
                       "[to-device] NET \\x1b[2Jup\\x1bc",
                       "[zembrad-serial] 设备上线：G1 HELLO \\u0085\\x1b[1A"}));
  // Points the daemon away from the engine before it goes out of scope.
  setDspPort(quietDsp().port());
  std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
  deviceWrites.writePort.reset();
}

TEST_F(InterpreterTest, G1LinesGoOnToTheDspEngineC1LinesNever) {
  loopback::FakeDspEngine engine;
  setDspPort(engine.port());
  // The flag says whether the line is passed on. A G1 line with a command word is enough, even
  // when the word is unknown or the stem is refused, and its double spaces survive; a bare G1
  // stays behind.
  const std::pair<std::string, bool> cases[] = {
      {"G1 NOTEON 1 36 110", true},
      {"C1 REFRESH", false},
      {"C1 OPEN", false},
      {"G1 STEM 4 100", true},  // sends no MIDI, still passed on
      {"G1 WHATEVER  a  b", true},
      {"G1 HELLO box", true},
      {"G1 SESS x", true},
      {"G1 BPM 100", true},
      {"G1   ", false},
      {"G1", false},
      {"hello", false},
  };
  std::string expected;
  for (const auto& [line, passedOn] : cases) {
    handleLine(line);
    if (passedOn) expected += line + "\n";
  }
  handleLine("G1 END");
  expected += "G1 END\n";
  ASSERT_TRUE(eventually([&] { return engine.received().ends_with("G1 END\n"); }));
  EXPECT_EQ(engine.received(), expected);
  setDspPort(quietDsp().port());
}

TEST_F(InterpreterTest, DeviceNoticesPollTheHub) {
  testing_support::FakeHub hub;
  hub.serve("/api/agents/list", R"({"pending":0,"list":[]})");
  hub.serve("/api/agents/pending", R"({"pending":[]})");
  hub.serve("/api/media", R"({"now":{}})");
  hubRelay.hub.port = hub.port();
  struct Case {
    std::string line;
    size_t listPolls;
    size_t pendingPolls;
  };
  // REFRESH fetches the agent list once, OPEN the list and the pending requests once each. Case
  // matters but the end of the word does not, so OPENX counts as OPEN and C1 open does nothing.
  const Case cases[] = {
      {"C1 REFRESH", 1, 0}, {"C1 REFRESHED", 1, 0},  // a prefix test on the whole line
      {"C1 OPEN", 1, 1},    {"C1 OPENX", 1, 1},      {"c1 open", 0, 0},
      {"C1 open", 0, 0},    {"C1 BATTERY 80", 0, 0},
  };
  for (const auto& c : cases) {
    hub.clearRequests();
    handleLine(c.line);
    if (c.listPolls > 0) {
      ASSERT_TRUE(hub.waitForRequests("/api/agents/list", c.listPolls)) << c.line;
    }
    if (c.pendingPolls > 0) {
      ASSERT_TRUE(hub.waitForRequests("/api/agents/pending", c.pendingPolls)) << c.line;
    }
    std::this_thread::sleep_for(150ms);  // room for a stray request to show
    // The waits above prove that enough requests came; equality after the pause also rules out
    // extra ones, and is the sole check for rows that expect none.
    EXPECT_EQ(hub.requestsFor("/api/agents/list").size(), c.listPolls) << c.line;
    EXPECT_EQ(hub.requestsFor("/api/agents/pending").size(), c.pendingPolls) << c.line;
  }
}

}  // namespace
