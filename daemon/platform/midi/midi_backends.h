// The MIDI backends the daemon can send through, and the choice between
// them. A new backend is its own file in this folder plus one entry in the
// list in midi_backends.cpp; nothing above the platform layer changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/midi/midi_system.h"

// The first backend, in list order (the ALSA sequencer, then a running JACK
// server), whose client named `clientName` can be made; its client is
// written to `client`. Null when none can, with the last backend's status.
std::shared_ptr<MidiSystem> connectFirstMidiSystem(const std::string& clientName, uint32_t& client,
                                                   int32_t& status);
