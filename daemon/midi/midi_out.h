#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

// Creates the MIDI client "ZembraD-Serial" and its virtual source "ZembraD".
// On failure writes the reason and returns false.
bool midiInit();

// Whether ZEMBRAD_MIDI is unset, empty or names a MIDI system the daemon
// has. A wrong value fails every start alike, so trying again is no use.
bool midiChoiceKnown();

// MIDI 1.0 bytes to Universal MIDI Packet words (group 0).
std::vector<uint32_t> umps(const std::vector<uint8_t>& bytes);

// In namespace midi so that neither a reader nor a tool takes midi::send for
// the socket call send(2).
namespace midi {

// Sends one MIDI message from the virtual source, due now; returns once the
// MIDI system has it. Runs on the caller's thread, one hand-over at a time,
// in the order the calls reach it.
void send(const std::vector<uint8_t>& bytes);

// The same for a message due at a moment that may already have passed (a
// clock tick's deadline): a MIDI system that times its output places it there.
void sendAt(const std::vector<uint8_t>& bytes, std::chrono::steady_clock::time_point due);

// Note Off for every note turned on and not off since, each one due now;
// returns once the MIDI system has them.
void releaseSoundingNotes();

// Waits, at most `bound`, until what was handed over has been played out to
// the listeners (a timed MIDI system plays it a period later).
void waitUntilPlayed(std::chrono::milliseconds bound);

}  // namespace midi
