#pragma once

// The internal MIDI clock (24 pulses per quarter note at clockBpm). Called
// with the interpreter lock held.
void startClock();
void stopClock();
