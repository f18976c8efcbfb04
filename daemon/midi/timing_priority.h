#pragma once

#include "platform/os/process.h"

// The thread that carries clock ticks (clockQueue's, which also hands each
// tick over to the MIDI system) asks once for real-time scheduling, so a tick
// is not left waiting behind ordinary work.
inline void raiseTimingPriorityOnce() {
  thread_local bool raised = false;
  if (raised) return;
  raised = true;
  raiseCurrentThreadTimingPriority();
}
