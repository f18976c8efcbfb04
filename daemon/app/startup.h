#pragma once

// The state records as start-up leaves them, each through its own reset():
// the MIDI output's and the clock's (before midiInit, which fills them in),
void createMidiQueues();
// then the serial link's, the forwarder's, the DSP client's, the hub
// relay's and the interpreter's. The tests call both before each case.
void createLinkQueues();

// The daemon's main program: start-up, then the serial loop (never returns),
// or the self-test (exit 0), or exit 1 when the MIDI source cannot be made.
int runDaemon();
