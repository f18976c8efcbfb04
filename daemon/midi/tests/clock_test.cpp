// The internal clock, driven by the transport commands as the device drives
// it. Timing is judged loosely over many ticks, never tick by tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "interpreter/handle_line.h"
#include "midi/midi_state.h"
#include "tests/support/interpreter_fixture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_support::eventually;

const Bytes kTick{0xF8};

std::string clockLine(int bpm) { return "[zembrad-serial] clock " + std::to_string(bpm) + " BPM（本机生成）"; }

size_t ticksIn(const std::vector<Bytes>& messages) {
  return static_cast<size_t>(std::count(messages.begin(), messages.end(), kTick));
}

// Median spacing of the ticks after the first `skip` messages, in ms.
double medianTickSpacing(RecordingMidiSystem& midi, size_t skip) {
  const auto received = midi.received();
  std::vector<double> spacing;
  for (size_t i = skip + 1; i < received.size(); ++i) {
    if (received[i].words != std::vector<uint32_t>{0x10F80000} ||
        received[i - 1].words != std::vector<uint32_t>{0x10F80000}) {
      continue;
    }
    spacing.push_back(std::chrono::duration<double, std::milli>(received[i].at - received[i - 1].at).count());
  }
  if (spacing.empty()) return 0;
  std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
  return spacing[spacing.size() / 2];
}

TEST_F(InterpreterTest, StartSendsStartThenTicksAtTheTempo) {
  handleLine("G1 START");
  ASSERT_TRUE(eventually([&] { return midi->count() >= 16; }));
  const auto sent = midi->messages();
  EXPECT_EQ(sent[0], Bytes{0xFA});
  EXPECT_EQ(ticksIn(sent), sent.size() - 1);
  EXPECT_NEAR(medianTickSpacing(*midi, 0), 20.833, 6.0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{clockLine(120)});
  EXPECT_TRUE(midiClock.clockTimer);
}

TEST_F(InterpreterTest, TicksCarryTheirIdealTimesAndCommandsTheMomentOfSending) {
  handleLine("G1 BPM 240");
  handleLine("G1 START");
  ASSERT_TRUE(eventually([&] { return ticksIn(midi->messages()) >= 10; }));
  handleLine("G1 NOTEON 1 60 100");
  ASSERT_TRUE(eventually([&] { return ticksIn(midi->messages()) >= 20; }));
  handleLine("G1 STOP");

  const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(60.0 / (24 * 240)));
  std::optional<std::chrono::steady_clock::time_point> lastTick;
  for (const auto& entry : midi->received()) {
    EXPECT_LE(entry.due, entry.at);
    if (entry.words != std::vector<uint32_t>{0x10F80000}) {
      // Start, the note and Stop are due when they were sent.
      EXPECT_LT(entry.at - entry.due, 100ms);
      continue;
    }
    // A tick is due at its deadline, however late it was handed over: whole
    // periods after the one before (a stalled machine may skip some).
    if (lastTick) {
      EXPECT_GT(entry.due, *lastTick);
      EXPECT_EQ((entry.due - *lastTick) % period, std::chrono::nanoseconds(0));
    }
    lastTick = entry.due;
  }
}

TEST_F(InterpreterTest, ContinueSendsContinueThenTicks) {
  handleLine("G1 CONT");
  ASSERT_TRUE(eventually([&] { return midi->count() >= 3; }));
  const auto sent = midi->messages();
  EXPECT_EQ(sent[0], Bytes{0xFB});
  EXPECT_EQ(sent[1], kTick);
  EXPECT_EQ(log.lines(), std::vector<std::string>{clockLine(120)});
}

TEST_F(InterpreterTest, TempoChangeRestartsARunningClock) {
  handleLine("G1 START");
  ASSERT_TRUE(eventually([&] { return midi->count() >= 3; }));
  handleLine("G1 BPM 60");
  const size_t before = midi->count();
  ASSERT_TRUE(eventually([&] { return midi->count() >= before + 10; }));
  EXPECT_NEAR(medianTickSpacing(*midi, before), 41.667, 10.0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{clockLine(120), clockLine(60), "[zembrad-serial] BPM 60"}));
}

TEST_F(InterpreterTest, RestartsLeaveExactlyOneTimerAndStopEndsTheTicks) {
  handleLine("G1 START");
  handleLine("G1 START");
  handleLine("G1 CONT");
  handleLine("G1 BPM 240");
  ASSERT_TRUE(eventually([&] { return ticksIn(midi->messages()) >= 10; }));
  handleLine("G1 STOP");
  EXPECT_FALSE(midiClock.clockTimer);
  const size_t atStop = midi->count();
  std::this_thread::sleep_for(200ms);  // a leaked timer would tick about 19 times here
  const auto sent = midi->messages();
  EXPECT_EQ(sent.size(), atStop);
  EXPECT_EQ(sent.back(), Bytes{0xFC});
  // Transport bytes in order, ticks only after the first Start.
  std::vector<Bytes> transport;
  for (const auto& message : sent) {
    if (message != kTick) transport.push_back(message);
  }
  EXPECT_EQ(transport, (std::vector<Bytes>{{0xFA}, {0xFA}, {0xFB}, {0xFC}}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{clockLine(120), clockLine(120), clockLine(120), clockLine(240),
                                                   "[zembrad-serial] BPM 240"}));
}

// A clock starts with a tick at once, on its own thread, so a Stop that
// follows at once races that tick: no tick may follow the Stop.
TEST_F(InterpreterTest, NoTickFollowsAStopThatComesAtOnce) {
  handleLine("G1 BPM 240");
  for (int round = 0; round < 300; ++round) {
    handleLine("G1 START");
    handleLine("G1 STOP");
  }
  std::this_thread::sleep_for(50ms);
  const auto sent = midi->messages();
  ASSERT_FALSE(sent.empty());
  for (size_t i = 1; i < sent.size(); ++i) {
    if (sent[i] == kTick) {
      EXPECT_NE(sent[i - 1], Bytes{0xFC}) << "a tick followed Stop at " << i;
    }
  }
  EXPECT_EQ(sent.back(), Bytes{0xFC});
}

TEST_F(InterpreterTest, StopWhileStoppedOnlySendsStop) {
  handleLine("G1 STOP");
  handleLine("G1 BPM 200");  // a stopped clock stays stopped
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(midi->messages(), std::vector<Bytes>{{0xFC}});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[zembrad-serial] BPM 200"});
  EXPECT_FALSE(midiClock.clockTimer);
  handleLine("G1 START");
  EXPECT_EQ(log.lines().back(), clockLine(200));
}

TEST_F(InterpreterTest, PanicClockLinesAndRefusedSendsLeaveTheClockRunning) {
  handleLine("G1 START");
  handleLine("G1 PANIC");
  handleLine("G1 CLOCK");
  midi->sendStatus = midiServerGone;
  ASSERT_TRUE(eventually([&] {
    int64_t failures = 0;
    midiOut.sendQueue->sync([&] { failures = midiOut.sendFailures; });
    return failures >= 5;
  }));
  midi->sendStatus = midiOk;
  const size_t before = midi->count();
  ASSERT_TRUE(eventually([&] { return midi->count() >= before + 3; }));
  EXPECT_TRUE(midiClock.clockTimer);
  EXPECT_EQ(log.lines().size(), 4u);  // the clock line and three refusals
}

}  // namespace
