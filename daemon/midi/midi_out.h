#pragma once

#include <cstdint>
#include <vector>

// Creates the MIDI client "ZembraD-Serial" and its virtual source "ZembraD".
// On failure writes the reason and returns false.
bool midiInit();

// MIDI 1.0 bytes to Universal MIDI Packet words (group 0).
std::vector<uint32_t> umps(const std::vector<uint8_t>& bytes);

// Sends one MIDI message from the virtual source; returns once the MIDI
// system has it.
void send(const std::vector<uint8_t>& bytes);
