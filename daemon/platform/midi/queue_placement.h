// Where the ALSA backend places each message on its sequencer queue's real
// time: plain arithmetic, kept apart from alsa-lib so it can be tested on
// its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// Places the messages of one source, in the order they are handed over.
class QueuePlacement {
 public:
  // How far behind its due time a timed message (a clock tick) is played:
  // room for the sending thread's wake-up lateness, so a tick whose thread
  // woke late still lands at its ideal time. A message due now goes at once.
  static constexpr std::chrono::nanoseconds kMargin = std::chrono::milliseconds(5);

  // The queue time (nanoseconds since the queue started) a message goes
  // at. `queueNow` is the queue's time at the hand-over; `late` is how long
  // ago the message was due (none for a message due now). Never before the
  // message placed before it, so nothing overtakes it on the queue.
  uint64_t place(uint64_t queueNow, std::optional<std::chrono::nanoseconds> late);

 private:
  uint64_t last_ = 0;  // where the previous message goes
};
