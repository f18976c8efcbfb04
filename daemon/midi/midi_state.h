// The MIDI output's and the clock's part of the process-wide state: records
// created at start-up and never destroyed (queue threads may still run while
// the process ends). Each field says who touches it and what guards it.
#pragma once

#include <atomic>
#include <bitset>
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
  // Notes turned on and not yet off, by channel * 128 + note: released when
  // the daemon is stopped, so no synth is left sounding (sendQueue only).
  std::bitset<16 * 128> soundingNotes;

  // As start-up leaves it, before midiInit: the queue made once, no client
  // or source yet, no failures counted (a MIDI system a test installed
  // stays).
  void reset();
};

// The clock's timer and tempo change only under the interpreter's lock:
// startClock and stopClock are called by handleLine, which holds it.
struct MidiClockState {
  double PPQN = 24.0;                                  // clock pulses per quarter note; never changed
  std::unique_ptr<dispatch::SerialQueue> clockQueue;   // "zembrad.midi.clock"
  std::unique_ptr<dispatch::TimerSource> clockTimer;   // interpreter lock
  int64_t clockBpm = 120;                              // interpreter lock
  // The deadline of the last tick handed over since the clock was started,
  // or min(): a tempo change continues the pulse train from it. Written by
  // each tick on clockQueue; read under the interpreter lock once the timer
  // is cancelled (cancel waits for a tick under way), cleared by startClock.
  std::atomic<dispatch::TimePoint> lastTickDue{dispatch::TimePoint::min()};

  // As start-up leaves it: the queue made once, no timer, 120 BPM.
  void reset();
};

extern MidiOutState& midiOut;
extern MidiClockState& midiClock;
