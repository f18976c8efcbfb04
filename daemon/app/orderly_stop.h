#pragma once

// Nothing the daemon started may go on sounding once it ends: the clock's
// receiver gets Stop, every note still on gets its Note Off. Bounded in time
// (a tenth of a second at most); run before every end of the process but a
// failed start.
void quietenMidiBeforeExit();

// A signal's end: the MIDI as above, then the device is opened to others
// again (the exclusive open is lifted), so the next daemon finds it free.
void stopInOrder();
