#pragma once

// Queues of the MIDI output (sendQueue, clockQueue) and their state.
void createMidiQueues();
// Queues and state of the serial link, the forwarder, the DSP client and the
// interpreter.
void createLinkQueues();

// The exit status of a start that a setting makes impossible (a wrong
// ZEMBRAD_MIDI): EX_CONFIG of sysexits.h. The systemd unit does not restart
// on it (RestartPreventExitStatus=).
inline constexpr int exitBadSetting = 78;

// The daemon's main program: start-up, then the serial loop (never returns),
// or the self-test (exit 0), or exit 1 when the MIDI source cannot be made
// (exitBadSetting when ZEMBRAD_MIDI names no MIDI system).
int runDaemon();
