#include "platform/midi/frame_placement.h"

#include <cmath>
#include <cstdlib>

FrameTime FramePlacement::place(std::chrono::steady_clock::time_point due,
                                const FrameClockReading& clock) {
  FrameTime frame = clock.dueFrame;
  const double sinceAnchor =
      std::chrono::duration<double>(due - anchorDue_).count() * clock.sampleRate;
  const FrameTime spaced =
      anchorFrame_ + static_cast<FrameTime>(static_cast<int64_t>(std::llround(sinceAnchor)));
  if (placedAny_ && std::abs(framesFrom(clock.dueFrame, spaced)) <= kSnapFrames) {
    frame = spaced;
  } else {
    anchorFrame_ = clock.dueFrame;
    anchorDue_ = due;
  }
  frame += clock.latency;
  // Only a frame that still lies ahead can be overtaken; an older one (or
  // one from before the counter wrapped) no longer matters.
  if (placedAny_) {
    const int32_t last = framesFrom(clock.presentFrame, lastFrame_);
    const auto furthest = static_cast<int32_t>(clock.latency + clock.period);
    if (last > framesFrom(clock.presentFrame, frame) && last <= furthest) frame = lastFrame_;
  }
  placedAny_ = true;
  lastFrame_ = frame;
  return frame;
}
