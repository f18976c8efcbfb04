// The MIDI output's and the clock's part of the process-wide state: records
// created at start-up and never destroyed (queue threads may still run while
// the process ends). Each field says who touches it and what guards it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/dispatch/dispatch.h"

class MidiSystem;

struct MidiOutState {
  uint32_t client = 0;               // set once by midiInit
  uint32_t source = 0;               // set once by midiInit; read on sendQueue
  std::shared_ptr<MidiSystem> midi;  // the MIDI system midiInit chose (tests install a recorder)
  // "zembrad.midi.send": every hand-over runs inside it, on the sender's thread.
  std::unique_ptr<dispatch::SerialSection> sendQueue;
  int64_t sendFailures = 0;  // sendQueue only
};

// The clock's timer and tempo change only under the interpreter's lock:
// startClock and stopClock are called by handleLine, which holds it.
struct MidiClockState {
  double PPQN = 24.0;                                  // clock pulses per quarter note; never changed
  std::unique_ptr<dispatch::SerialQueue> clockQueue;   // "zembrad.midi.clock"
  std::unique_ptr<dispatch::TimerSource> clockTimer;   // interpreter lock
  int64_t clockBpm = 120;                              // interpreter lock
};

extern MidiOutState& midiOut;
extern MidiClockState& midiClock;
