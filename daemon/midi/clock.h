// The internal MIDI clock and the real-time priority of the thread that
// carries its ticks.
#pragma once

#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/os/process.h"

// The internal MIDI clock (24 pulses per quarter note at clockBpm). Called
// with the interpreter lock held.
// startClock begins a new pulse train, its first tick at once (START, CONT).
void startClock();
void stopClock();
// A running clock takes the new clockBpm without a jump: the pulse train
// goes on, its next tick one new period after the last tick sent. A tick
// more or less than the tempo gives would move a follower's song position.
void changeClockTempo();
// When the clock runs: stops it and sends Stop, so the receiver's transport
// does not play on after the daemon has gone. Under the interpreter's lock.
void stopTransportForExit();

// The period of one tick at the tempo.
dispatch::Duration clockPeriod(int64_t bpm);
// When the tick after a tempo change is due: one new period after the last
// tick sent, or now when that moment has passed or no tick went out yet
// (lastTick is min()).
dispatch::TimePoint nextTickAfterTempoChange(dispatch::TimePoint lastTick,
                                             dispatch::Duration period, dispatch::TimePoint now);

// START and CONT: the transport byte, then the clock starts. STOP: the clock
// stops, then the transport byte, so no Timing Clock follows Stop.
// (CLOCK has no effect: the daemon makes its own clock.)
void playStart();
void playStop();
void playContinue();

// BPM: the tempo, clamped to 40..240 (120 when missing); a running clock
// takes it on from its last tick, a stopped one stays stopped.
void handleTempoCommand(const std::vector<std::string>& pieces);

// The thread that carries clock ticks (clockQueue's, which also hands each
// tick over to the MIDI system) asks once for real-time scheduling, so a tick
// is not left waiting behind ordinary work.
inline void raiseTimingPriorityOnce() {
  thread_local bool raised = false;
  if (raised) return;
  raised = true;
  raiseCurrentThreadTimingPriority();
}
