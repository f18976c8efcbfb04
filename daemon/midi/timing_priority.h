#pragma once

#include "platform/os/process.h"

// The threads that carry clock ticks (clockQueue, sendQueue) ask once for
// real-time scheduling, so a tick is not left waiting behind ordinary work.
inline void raiseTimingPriorityOnce() {
  thread_local bool raised = false;
  if (raised) return;
  raised = true;
  raiseCurrentThreadTimingPriority();
}
