#include "midi/midi_state.h"

MidiOutState& midiOut = *new MidiOutState();
MidiClockState& midiClock = *new MidiClockState();
