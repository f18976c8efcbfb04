#pragma once

// Queues of the MIDI output (sendQueue, clockQueue) and their state.
void createMidiQueues();
// Queues and state of the serial link, the forwarder, the DSP client and the
// interpreter.
void createLinkQueues();

// The daemon's main program: start-up, then the serial loop (never returns),
// or the self-test (exit 0), or exit 1 when the MIDI source cannot be made.
int runDaemon();
