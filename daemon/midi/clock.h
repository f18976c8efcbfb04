#pragma once

#include <string>
#include <vector>

// The internal MIDI clock (24 pulses per quarter note at clockBpm). Called
// with the interpreter lock held.
void startClock();
void stopClock();
// When the clock runs: stops it and sends Stop, so the receiver's transport
// does not play on after the daemon has gone. Under the interpreter's lock.
void stopTransportForExit();

// START and CONT: the transport byte, then the clock starts. STOP: the clock
// stops, then the transport byte, so no Timing Clock follows Stop.
// (CLOCK has no effect: the daemon makes its own clock.)
void playStart();
void playStop();
void playContinue();

// BPM: the tempo, clamped to 40..240 (120 when missing); a running clock
// restarts at the new tempo, a stopped one stays stopped.
void handleTempoCommand(const std::vector<std::string>& pieces);
