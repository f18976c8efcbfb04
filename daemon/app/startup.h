// The program's run: start-up of the state records and the queues, the serial
// loop, the self-test, and the orderly stop that quietens MIDI at the end.
#pragma once

#include <functional>
#include <string>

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

// One pass of the serial loop: discovery, connection, then one read (or a
// pause when no port is readable).
void serialLoopPass();
// The same with the lines going to `sink` instead of handleLine and forward.
void serialLoopPass(const std::function<void(const std::string&)>& sink);

// The main thread's loop: passes forever.
[[noreturn]] void runSerialLoop();

// Plays a fixed script through the interpreter and ends the process with 0.
[[noreturn]] void runSelfTest();

// Nothing the daemon started may go on sounding once it ends: the clock's
// receiver gets Stop, every note still on gets its Note Off. Bounded in time
// (a tenth of a second at most); run before every end of the process but a
// failed start.
void quietenMidiBeforeExit();

// A signal's end: the MIDI as above, then the device is opened to others
// again (the exclusive open is lifted), so the next daemon finds it free.
void stopInOrder();
