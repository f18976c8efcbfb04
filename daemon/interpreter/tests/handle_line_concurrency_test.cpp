// handleLine entered from two threads at once (serial loop and phone), while
// the clock ticks: every message arrives whole, the clock ends with one
// timer or none, and nothing races (this runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "interpreter/handle_line.h"
#include "midi/midi_out.h"
#include "tests/support/interpreter_fixture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

TEST_F(InterpreterTest, TwoThreadsOfCommandsWithTheClockRunning) {
  constexpr int kRounds = 150;
  // The device's tempos climb from 40 to 189 while the phone's fall from 240 to 91, so each one
  // lies inside the clamp, and either thread may reschedule a clock that the other has just
  // started.
  std::thread device([] {
    for (int i = 0; i < kRounds; ++i) {
      handleLine("G1 NOTEON 1 36 110");
      handleLine("G1 START");
      handleLine("G1 BPM " + std::to_string(40 + i));
    }
  });
  std::thread phone([] {
    for (int i = 0; i < kRounds; ++i) {
      handleLine("G1 CC 2 7 100");
      handleLine("G1 STOP");
      handleLine("G1 BPM " + std::to_string(240 - i));
    }
  });
  device.join();
  phone.join();
  // Which thread's START or STOP landed last is open, so the clock may still run after the joins.
  // This STOP settles it, and is the one extra stop counted below.
  handleLine("G1 STOP");
  EXPECT_FALSE(midiClock.clockTimer);
  // The tempo left behind depends on the interleaving, so only its range can be checked.
  EXPECT_GE(midiClock.clockBpm, 40);
  EXPECT_LE(midiClock.clockBpm, 240);

  // The slowest tempo, 40, ticks every 60 / (24 × 40) = 62.5 ms, so a surviving timer would add at
  // least two messages in 150 ms.
  const size_t atStop = midi->count();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(midi->count(), atStop);  // no timer outlived the last STOP

  size_t notes = 0, controls = 0, starts = 0, stops = 0;
  for (const auto& message : midi->messages()) {
    if (message == Bytes{0x90, 0x24, 0x6E})
      ++notes;
    else if (message == Bytes{0xB1, 0x07, 0x64})
      ++controls;
    else if (message == Bytes{0xFA})
      ++starts;
    else if (message == Bytes{0xFC})
      ++stops;
    else
      EXPECT_EQ(message, Bytes{0xF8});
  }
  EXPECT_EQ(notes, size_t{kRounds});
  EXPECT_EQ(controls, size_t{kRounds});
  EXPECT_EQ(starts, size_t{kRounds});
  EXPECT_EQ(stops, size_t{kRounds} + 1);
}

TEST_F(InterpreterTest, SendsFromManyThreadsEachArriveWhole) {
  constexpr int kPerThread = 200;
  std::vector<std::thread> senders;
  for (uint8_t channel = 0; channel < 4; ++channel) {
    senders.emplace_back([channel] {
      for (int i = 0; i < kPerThread; ++i)
        midi::send({static_cast<uint8_t>(0x90 + channel), static_cast<uint8_t>(i & 0x7F), 1});
    });
  }
  for (auto& sender : senders) sender.join();
  const auto messages = midi->messages();
  ASSERT_EQ(messages.size(), size_t{4 * kPerThread});
  // Per channel the notes keep their sending order.
  for (uint8_t channel = 0; channel < 4; ++channel) {
    int next = 0;
    for (const auto& message : messages) {
      if (message[0] != 0x90 + channel) continue;
      // The note number wraps at 128 (i = 130 sends note 2), so next counts on and is masked only
      // for the comparison.
      EXPECT_EQ(message, (Bytes{static_cast<uint8_t>(0x90 + channel),
                                static_cast<uint8_t>(next & 0x7F), 1}));
      ++next;
    }
    EXPECT_EQ(next, kPerThread);
  }
}

}  // namespace
