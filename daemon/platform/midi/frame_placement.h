// Where the JACK backend plays each message on JACK's frame clock: plain
// arithmetic on what JACK reports, kept apart from libjack so it can be
// tested on its own.
#pragma once

#include <chrono>
#include <cstdint>

// Frames on JACK's 32-bit frame counter, which wraps.
using FrameTime = uint32_t;

// The distance from one frame to another, correct across the counter's wrap.
inline int32_t framesFrom(FrameTime from, FrameTime to) { return static_cast<int32_t>(to - from); }

// What JACK says at the moment a message is handed over.
struct FrameClockReading {
  FrameTime dueFrame = 0;      // JACK's conversion of the message's due time to frames
  FrameTime presentFrame = 0;  // JACK's frame time now
  FrameTime latency = 0;       // frames from a message's due time to where it is played
  FrameTime period = 0;        // frames per cycle
  double sampleRate = 48000;
};

// Places the messages of one source, in the order they are handed over.
class FramePlacement {
 public:
  // JACK converts times to frames through an estimate of its clock that
  // wobbles by a frame or two from cycle to cycle. A message whose converted
  // frame lies this close to where its due time puts it after the messages
  // before it, counted at the nominal sample rate, goes there instead: ticks
  // keep their ideal spacing, and real drift between the two clocks is
  // followed once it exceeds this.
  static constexpr int32_t kSnapFrames = 4;

  // The frame a message due at `due` is played at: its due frame plus the
  // latency, never before the message placed before it.
  FrameTime place(std::chrono::steady_clock::time_point due, const FrameClockReading& clock);

 private:
  bool placedAny_ = false;
  FrameTime lastFrame_ = 0;  // where the previous message is played
  // The chain of ideal spacing: a due frame and the due time it stands for.
  FrameTime anchorFrame_ = 0;
  std::chrono::steady_clock::time_point anchorDue_;
};
