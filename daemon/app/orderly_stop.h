#pragma once

// Nothing the daemon started may go on sounding once it ends: the clock's
// receiver gets Stop, every note still on gets its Note Off. Bounded in time
// (a tenth of a second at most); run before every end of the process but a
// failed start.
void quietenMidiBeforeExit();
