// Where the JACK backend plays messages, on made-up readings of JACK's clock.
#include "platform/midi/frame_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr FrameTime kLatency = 352;  // one period of 256 and 2 ms
const auto kTickPeriod =
    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(500.0 / 48000));

FrameClockReading reading(FrameTime dueFrame, FrameTime presentFrame) {
  FrameClockReading clock;
  clock.dueFrame = dueFrame;
  clock.presentFrame = presentFrame;
  clock.latency = kLatency;
  clock.period = 256;
  clock.sampleRate = 48000;
  return clock;
}

// Ticks 500 frames apart, each converted with JACK's wobble and handed over
// a little late, starting at a frame just short of the counter's wrap.
TEST(FramePlacement, TicksKeepTheirIdealSpacingThroughTheConversionsWobble) {
  const std::vector<int> wobble = {0, 1, -2, 3, -1, 4, -4, 2, 0, -3};
  const FrameTime first = 0xFFFFFFFFu - 1600;
  const auto start = Clock::now();
  FramePlacement placement;
  for (int k = 0; k < 40; ++k) {
    const FrameTime ideal = first + static_cast<FrameTime>(500 * k);
    const FrameTime converted =
        ideal + static_cast<FrameTime>(wobble[static_cast<size_t>(k) % wobble.size()]);
    const FrameTime present =
        ideal + static_cast<FrameTime>(5 * k % 60);  // woke up to 60 frames late
    EXPECT_EQ(placement.place(start + k * kTickPeriod, reading(converted, present)),
              ideal + kLatency)
        << "tick " << k;
  }
}

TEST(FramePlacement, DriftBeyondTheSnapIsFollowed) {
  // JACK's clock runs 1 % slow: five frames short on every tick.
  const auto start = Clock::now();
  FramePlacement placement;
  for (int k = 0; k < 20; ++k) {
    const FrameTime converted = static_cast<FrameTime>(1000 + 495 * k);
    const FrameTime placed =
        placement.place(start + k * kTickPeriod, reading(converted, converted));
    EXPECT_LE(std::abs(framesFrom(converted + kLatency, placed)), FramePlacement::kSnapFrames)
        << "tick " << k;
  }
}

// A clock whose tempo changes: ticks one old period apart, then, from the
// moment of the change, the next one a new period after the last tick (at
// the change itself when that has passed) and new periods after it.
struct TempoChange {
  int from, to;  // beats per minute
  double phase;  // when the change comes, in old periods after the last tick
};

std::vector<Clock::duration> tickTimes(const TempoChange& c) {
  const auto period = [](int bpm) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(60.0 / (24.0 * bpm)));
  };
  std::vector<Clock::duration> ticks;
  for (int k = 0; k < 10; ++k) ticks.push_back(k * period(c.from));
  const auto change =
      ticks.back() + std::chrono::duration_cast<Clock::duration>(c.phase * period(c.from));
  ticks.push_back(std::max(ticks.back() + period(c.to), change));
  for (int k = 0; k < 10; ++k) ticks.push_back(ticks.back() + period(c.to));
  return ticks;
}

TEST(FramePlacement, TempoChangesAtUnevenMomentsBringNoShortGap) {
  const std::vector<TempoChange> changes = {
      {240, 100, 0.05}, {240, 100, 0.93}, {120, 121, 0.5}, {121, 120, 0.99}, {100, 240, 0.1},
      {100, 240, 0.7},  {40, 240, 0.02},  {40, 240, 0.6},  {240, 40, 0.3},   {60, 61, 0.0},
  };
  const std::vector<int> wobble = {0, 2, -3, 1, -1, 4, -4, 3};
  for (const TempoChange& c : changes) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " at " +
                 std::to_string(c.phase));
    const double shorter = 60.0 * 48000 / (24.0 * std::max(c.from, c.to));
    const auto start = Clock::now();
    FramePlacement placement;
    std::vector<FrameTime> placed;
    int k = 0;
    for (const auto at : tickTimes(c)) {
      const auto ideal =
          static_cast<FrameTime>(std::llround(std::chrono::duration<double>(at).count() * 48000)) +
          5000;
      const FrameTime converted =
          ideal + static_cast<FrameTime>(wobble[static_cast<size_t>(k) % wobble.size()]);
      const FrameTime present =
          ideal + static_cast<FrameTime>(37 * k % 200);  // woke up to 200 frames late
      placed.push_back(placement.place(start + at, reading(converted, present)));
      ++k;
    }
    for (size_t i = 1; i < placed.size(); ++i) {
      EXPECT_GE(framesFrom(placed[i - 1], placed[i]), 0.9 * shorter) << "tick " << i;
    }
  }
}

TEST(FramePlacement, NoMessageOvertakesOneStillAhead) {
  struct Step {
    const char* what;
    int dueAgo;          // how long ago the message was due, in frames
    FrameTime present;   // JACK's frame time at the hand-over
    FrameTime expected;  // where it is played
  };
  // Due frames are present - dueAgo; sent 0 ms apart unless the present moves.
  const std::vector<Step> steps = {
      {"a note due now", 0, 10000, 10000 + kLatency},
      {"a tick due 300 frames ago waits for the note", 300, 10000, 10000 + kLatency},
      {"a note due now, still behind nothing", 0, 10010, 10010 + kLatency},
      {"a tick due long ago, after the note has been played", 300, 20000, 19700 + kLatency},
  };
  FramePlacement placement;
  const auto start = Clock::now();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const FrameTime due = step.present - static_cast<FrameTime>(step.dueAgo);
    // A due time that puts the message far from any chain, so only the order rule acts.
    const auto dueTime = start + std::chrono::seconds(static_cast<int>(step.present)) -
                         std::chrono::seconds(step.dueAgo);
    EXPECT_EQ(placement.place(dueTime, reading(due, step.present)), step.expected);
  }
}

}  // namespace
