/*
 * Turns lateness into a queue time that never runs backwards: 2 ms late gives queueNow plus 3 ms,
 * or last_ if later.
 */
#include "platform/midi/queue_placement.h"

#include <algorithm>

uint64_t QueuePlacement::place(uint64_t queueNow, std::optional<std::chrono::nanoseconds> late) {
  uint64_t at = queueNow;
  if (late) {
    const int64_t ahead = (kMargin - std::max(*late, std::chrono::nanoseconds::zero())).count();
    if (ahead > 0) at += static_cast<uint64_t>(ahead);
  }
  last_ = std::max(at, last_);
  return last_;
}
