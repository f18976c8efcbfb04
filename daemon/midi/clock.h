#pragma once

#include <string>
#include <vector>

// The internal MIDI clock (24 pulses per quarter note at clockBpm). Called
// with the interpreter lock held.
void startClock();
void stopClock();

// START, STOP and CONT: the transport byte, then the clock starts or stops.
// CLOCK does nothing: the daemon makes its own clock.
void handleTransportCommand(const std::vector<std::string>& pieces);

// BPM: the tempo, clamped to 40..240 (120 when missing); a running clock
// restarts at the new tempo, a stopped one stays stopped.
void handleTempoCommand(const std::vector<std::string>& pieces);
