// A Universal MIDI Packet word back to its MIDI 1.0 bytes, for MIDI systems
// that speak bytes (ALSA sequencer, JACK).
#pragma once

#include <cstdint>
#include <vector>

// Appends the message's bytes: a type 0x1 word gives its status and the data
// bytes a System Common status takes (none for System Real Time), a type
// 0x2 word its channel status and one or two data bytes. False, with
// nothing appended, for any word that is not a valid MIDI 1.0 message.
bool appendMidi1Bytes(uint32_t word, std::vector<uint8_t>& bytes);
