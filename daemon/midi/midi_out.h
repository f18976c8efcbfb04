// The MIDI output: the client and virtual source, the hand-over of bytes to
// the MIDI system, and the notes that sound.
//
// The MIDI output's and the clock's part of the process-wide state: records
// created at start-up and never destroyed (queue threads may still run while
// the process ends). Each field says who touches it and what guards it.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dispatch/dispatch.h"

// Creates the MIDI client "ZembraD-Serial" and its virtual source "ZembraD".
// On failure writes the reason and returns false.
bool midiInit();

// Whether ZEMBRAD_MIDI is unset, empty or names a MIDI system the daemon
// has. A wrong value fails every start alike, so trying again is no use.
bool midiChoiceKnown();

// MIDI 1.0 bytes to Universal MIDI Packet words (group 0).
std::vector<uint32_t> umps(const std::vector<uint8_t>& bytes);

// In namespace midi so that neither a reader nor a tool takes midi::send for
// the socket call send(2).
namespace midi {

// Sends one MIDI message from the virtual source, due now; returns once the
// MIDI system has it. Runs on the caller's thread, one hand-over at a time,
// in the order the calls reach it.
void send(const std::vector<uint8_t>& bytes);

// The same for a message due at a moment that may already have passed (a
// clock tick's deadline): a MIDI system that times its output places it there.
void sendAt(const std::vector<uint8_t>& bytes, std::chrono::steady_clock::time_point due);

// Note Off for every note turned on and not off since, each one due now;
// returns once the MIDI system has them.
void releaseSoundingNotes();

// Waits, at most `bound`, until what was handed over has been played out to
// the listeners (a timed MIDI system plays it a period later).
void waitUntilPlayed(std::chrono::milliseconds bound);

}  // namespace midi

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
  double PPQN = 24.0;  // clock pulses per quarter note; never changed
  std::unique_ptr<dispatch::SerialQueue> clockQueue;  // "zembrad.midi.clock"
  std::unique_ptr<dispatch::TimerSource> clockTimer;  // interpreter lock
  int64_t clockBpm = 120;                             // interpreter lock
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
