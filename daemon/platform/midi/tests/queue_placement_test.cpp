// Where messages go on the sequencer queue: a tick a margin after its due
// time, a message due now at once, and never before the one placed before it.
#include "platform/midi/queue_placement.h"

#include <gtest/gtest.h>

#include <optional>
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
      {"a tick stamped ahead of the hand-over counts as on time", 150 * kMs, -4ms, 150 * kMs + margin},
      {"the queue past every placed message: at once", 200 * kMs, std::nullopt, 200 * kMs},
  };
  QueuePlacement placement;
  for (const auto& step : steps) {
    EXPECT_EQ(placement.place(step.queueNow, step.late), step.placedAt) << step.what;
  }
}

}  // namespace
