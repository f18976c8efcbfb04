// The internal clock, driven by the transport commands as the device drives
// it. When ticks arrive is judged loosely over many ticks, never tick by
// tick; the due times they carry (their deadlines) are exact and are checked
// one by one.
#include "midi/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "interpreter/handle_line.h"
#include "midi/midi_out.h"
#include "tests/support/interpreter_fixture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_support::eventually;

const Bytes kTick{0xF8};

std::string clockLine(int bpm) {
  return "[zembrad-serial] clock " + std::to_string(bpm) + " BPM（本机生成）";
}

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
    spacing.push_back(
        std::chrono::duration<double, std::milli>(received[i].at - received[i - 1].at).count());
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

  const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(60.0 / (24 * 240)));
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

TEST_F(InterpreterTest, TempoChangeGoesOnAtTheNewTempo) {
  handleLine("G1 START");
  ASSERT_TRUE(eventually([&] { return midi->count() >= 3; }));
  handleLine("G1 BPM 60");
  const size_t before = midi->count();
  ASSERT_TRUE(eventually([&] { return midi->count() >= before + 10; }));
  EXPECT_NEAR(medianTickSpacing(*midi, before), 41.667, 10.0);
  // The clock line is still written, before the tempo line.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{clockLine(120), clockLine(60), "[zembrad-serial] BPM 60"}));
}

using Clock = std::chrono::steady_clock;

TEST(TempoChange, NextTickIsOneNewPeriodAfterTheLastOrAtOnce) {
  const Clock::time_point now = Clock::now();
  const auto period = clockPeriod(100);  // 25 ms
  struct Case {
    const char* what;
    Clock::time_point lastTick;
    Clock::time_point due;
  };
  const Case cases[] = {
      {"no tick sent yet: at once", Clock::time_point::min(), now},
      {"a new period after the last tick still ahead", now - 10ms, now - 10ms + period},
      {"the last tick this very moment", now, now + period},
      {"that moment has passed: at once", now - 40ms, now},
      {"that moment is now", now - period, now},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nextTickAfterTempoChange(c.lastTick, period, now), c.due) << c.what;
}

struct SentTempo {
  Clock::time_point at;
  int64_t bpm;
};

// Each gap between consecutive ticks' due times, against the shortest period
// of the tempos in force from the earlier tick to the later one.
void expectNoShortGap(const std::vector<RecordingMidiSystem::Received>& received,
                      const std::vector<SentTempo>& tempos) {
  std::vector<Clock::time_point> ticks;
  for (const auto& entry : received) {
    if (entry.words == std::vector<uint32_t>{0x10F80000}) ticks.push_back(entry.due);
  }
  ASSERT_GE(ticks.size(), 2u);
  const auto tempoAt = [&](Clock::time_point t) {
    int64_t bpm = tempos.front().bpm;
    for (const auto& sent : tempos) {
      if (sent.at <= t) bpm = sent.bpm;
    }
    return bpm;
  };
  for (size_t i = 1; i < ticks.size(); ++i) {
    auto shortest = clockPeriod(tempoAt(ticks[i]));
    shortest = std::min(shortest, clockPeriod(tempoAt(ticks[i - 1])));
    for (const auto& sent : tempos) {
      if (sent.at > ticks[i - 1] && sent.at <= ticks[i])
        shortest = std::min(shortest, clockPeriod(sent.bpm));
    }
    EXPECT_GE(ticks[i] - ticks[i - 1], shortest * 9 / 10) << "tick " << i;
  }
}

// The device's tempo changes at uneven moments of the clock's period: each
// one keeps the pulse train, so no tick comes early.
TEST_F(InterpreterTest, TempoChangesAtUnevenMomentsBringNoShortTick) {
  const std::vector<std::pair<int64_t, std::chrono::milliseconds>> steps = {
      {100, 23ms}, {240, 37ms}, {121, 5ms}, {120, 31ms}, {40, 3ms},
      {240, 61ms}, {100, 12ms}, {200, 9ms}, {45, 0ms},
  };
  std::vector<SentTempo> tempos{{Clock::now(), 240}};
  handleLine("G1 BPM 240");
  handleLine("G1 START");
  std::this_thread::sleep_for(50ms);
  for (const auto& [bpm, after] : steps) {
    tempos.push_back({Clock::now(), bpm});
    handleLine("G1 BPM " + std::to_string(bpm));
    std::this_thread::sleep_for(after);
  }
  std::this_thread::sleep_for(100ms);
  handleLine("G1 STOP");
  expectNoShortGap(midi->received(), tempos);
  EXPECT_EQ(midi->messages().front(), Bytes{0xFA});
  EXPECT_EQ(midi->messages().back(), Bytes{0xFC});
}

// A tempo knob turned: 40 tempo lines in 0.8 s. A tick too many moves a
// follower's song position, so the sweep gives no more ticks than its
// fastest tempo would.
TEST_F(InterpreterTest, ATempoSweepGivesNoMoreTicksThanItsFastestTempo) {
  for (const auto& [from, to] : {std::pair<int64_t, int64_t>{100, 144}, {240, 45}}) {
    SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
    midi->clear();
    handleLine("G1 BPM " + std::to_string(from));
    handleLine("G1 START");
    std::this_thread::sleep_for(100ms);
    std::vector<SentTempo> tempos;
    const auto begin = Clock::now();
    for (int64_t i = 0; i < 40; ++i) {
      std::this_thread::sleep_until(begin + i * 20ms);
      tempos.push_back({Clock::now(), from + (to - from) * i / 39});
      handleLine("G1 BPM " + std::to_string(tempos.back().bpm));
    }
    const auto end = tempos.back().at;
    std::this_thread::sleep_for(50ms);
    handleLine("G1 STOP");
    const auto received = midi->received();
    size_t ticks = 0;
    for (const auto& entry : received) {
      if (entry.words == std::vector<uint32_t>{0x10F80000} && entry.due >= tempos.front().at &&
          entry.due <= end) {
        ++ticks;
      }
    }
    const auto fastest = clockPeriod(std::max(from, to));
    EXPECT_LE(ticks, static_cast<size_t>((end - tempos.front().at) / fastest) + 2);
    expectNoShortGap(received, tempos);
  }
}

// START while the clock runs begins a new train: a tick due at once.
TEST_F(InterpreterTest, StartWhileRunningTicksAtOnce) {
  handleLine("G1 BPM 40");  // 62.5 ms between ticks
  handleLine("G1 START");
  ASSERT_TRUE(eventually([&] { return midi->count() >= 2; }));
  const auto before = Clock::now();
  handleLine("G1 START");
  const auto after = Clock::now();
  // The first tick handed over after the second Start, due from the moment
  // the line was handled.
  const auto firstTickAfterStart = [&]() -> std::optional<RecordingMidiSystem::Received> {
    const auto received = midi->received();
    bool started = false;
    for (size_t i = 2; i < received.size(); ++i) {
      if (received[i].words == std::vector<uint32_t>{0x10FA0000}) started = true;
      if (started && received[i].words == std::vector<uint32_t>{0x10F80000} &&
          received[i].due >= before) {
        return received[i];
      }
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return firstTickAfterStart().has_value(); }));
  const auto tick = *firstTickAfterStart();
  EXPECT_GE(tick.due, before);
  EXPECT_LE(tick.due, after);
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
  EXPECT_EQ(log.lines(), (std::vector<std::string>{clockLine(120), clockLine(120), clockLine(120),
                                                   clockLine(240), "[zembrad-serial] BPM 240"}));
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
