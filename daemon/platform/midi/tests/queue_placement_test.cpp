// Where messages go on the sequencer queue: a tick a margin after its due
// time, a message due now at once, and never before the one placed before it.
#include "platform/midi/queue_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr uint64_t kMs = 1'000'000;

struct Step {
  const char* what;
  uint64_t queueNow;
  std::optional<nanoseconds> late;  // none: due now
  uint64_t placedAt;
};

TEST(QueuePlacement, PlacesEachMessageInHandOverOrder) {
  const uint64_t margin = static_cast<uint64_t>(QueuePlacement::kMargin.count());
  const std::vector<Step> steps = {
      {"due now, nothing before it: at once", 100 * kMs, std::nullopt, 100 * kMs},
      {"a tick on time: the margin later", 110 * kMs, 0ns, 110 * kMs + margin},
      {"a command right after it waits for it", 110 * kMs + 10, std::nullopt, 110 * kMs + margin},
      {"a tick 2 ms late: still at its ideal place", 122 * kMs, 2ms, 120 * kMs + margin},
      {"a tick later than the margin: at once", 140 * kMs, margin * 1ns + 3ms, 140 * kMs},
      {"a tick stamped ahead of the hand-over counts as on time", 150 * kMs, -4ms,
       150 * kMs + margin},
      {"the queue past every placed message: at once", 200 * kMs, std::nullopt, 200 * kMs},
  };
  QueuePlacement placement;
  for (const auto& step : steps) {
    EXPECT_EQ(placement.place(step.queueNow, step.late), step.placedAt) << step.what;
  }
}

// A clock whose tempo changes at uneven moments, its ticks handed over up
// to 4 ms late: the next tick one new period after the last one (at the
// change itself when that has passed). On the queue no gap is shorter than
// the shorter period, less the spread of lateness beyond the margin (none).
TEST(QueuePlacement, TempoChangesAtUnevenMomentsBringNoShortGap) {
  struct Change {
    int from, to;
    double phase;  // when the change comes, in old periods after the last tick
  };
  const auto period = [](int bpm) { return static_cast<uint64_t>(60e9 / (24.0 * bpm)); };
  const std::vector<nanoseconds> lateness = {0ns, 3ms, 1ms, 4ms, 200us, 2ms};
  for (const Change& c : {Change{240, 100, 0.05}, Change{120, 121, 0.5}, Change{100, 240, 0.7},
                          Change{40, 240, 0.02}, Change{240, 40, 0.9}, Change{121, 120, 0.99}}) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    std::vector<uint64_t> due;
    for (uint64_t k = 0; k < 10; ++k) due.push_back(1000 * kMs + k * period(c.from));
    const auto change =
        due.back() + static_cast<uint64_t>(c.phase * static_cast<double>(period(c.from)));
    due.push_back(std::max(due.back() + period(c.to), change));
    for (int k = 0; k < 10; ++k) due.push_back(due.back() + period(c.to));
    QueuePlacement placement;
    std::vector<uint64_t> placed;
    for (size_t k = 0; k < due.size(); ++k) {
      const nanoseconds late = lateness[k % lateness.size()];
      placed.push_back(placement.place(due[k] + static_cast<uint64_t>(late.count()), late));
    }
    const double shorter = static_cast<double>(std::min(period(c.from), period(c.to)));
    for (size_t i = 1; i < placed.size(); ++i) {
      EXPECT_GE(static_cast<double>(placed[i] - placed[i - 1]), 0.9 * shorter) << "tick " << i;
      EXPECT_EQ(placed[i] - placed[i - 1], due[i] - due[i - 1]) << "tick " << i;
    }
  }
}

}  // namespace
