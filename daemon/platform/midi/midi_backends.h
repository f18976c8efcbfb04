// The MIDI backends the daemon can send through, and the choice between
// them. A new backend is its own file in this folder plus one entry in the
// list in midi_backends.cpp; nothing above the platform layer changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/midi/midi_system.h"

// The first backend, in list order (the ALSA sequencer "alsa", then a
// running JACK server "jack"), whose client named `clientName` can be made;
// `only` names the one backend to try, or is empty for all. Its client is
// written to `client`. Null when none can, with the last backend's status;
// `tried` then says why each failed ("no /dev/snd/seq; no JACK server
// 'default'"), and is empty when `only` names no backend.
std::shared_ptr<MidiSystem> connectFirstMidiSystem(const std::string& clientName, const std::string& only,
                                                   uint32_t& client, int32_t& status, std::string& tried);

// Whether a backend of that name ("alsa", "jack") is in the list.
bool isMidiBackendName(const std::string& name);
