#include "midi/midi_out.h"

// Filled in with the MIDI output.
bool midiInit() { return true; }
std::vector<uint32_t> umps(const std::vector<uint8_t>&) { return {}; }
void send(const std::vector<uint8_t>&) {}
