#pragma once

// The state records as start-up leaves them, each through its own reset():
// the MIDI output's and the clock's (before midiInit, which fills them in),
void createMidiQueues();
// then the serial link's, the forwarder's, the DSP client's, the hub
// relay's and the interpreter's. The tests call both before each case.
void createLinkQueues();

// The exit status of a start that a setting makes impossible (a wrong
// ZEMBRAD_MIDI): EX_CONFIG of sysexits.h. The systemd unit does not restart
// on it (RestartPreventExitStatus=).
inline constexpr int kExitBadSetting = 78;

// The daemon's main program: start-up, then the serial loop (never returns),
// or the self-test (exit 0), or exit 1 when the MIDI source cannot be made
// (kExitBadSetting when ZEMBRAD_MIDI names no MIDI system).
int runDaemon();
