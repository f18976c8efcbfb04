/*
 * Allocates both state records on the heap and never deletes them; a reset restores plain values
 * in place but keeps a queue that already exists.
 */
#include "midi/midi_state.h"

MidiOutState& midiOut = *new MidiOutState();
MidiClockState& midiClock = *new MidiClockState();

void MidiOutState::reset() {
  client = 0;
  source = 0;
  if (!sendQueue) sendQueue = std::make_unique<dispatch::SerialSection>("zembrad.midi.send");
  sendFailures = 0;
}

void MidiClockState::reset() {
  PPQN = 24.0;
  if (!clockQueue) clockQueue = std::make_unique<dispatch::SerialQueue>("zembrad.midi.clock");
  clockTimer.reset();
  clockBpm = 120;
  lastTickDue = dispatch::TimePoint::min();
}
