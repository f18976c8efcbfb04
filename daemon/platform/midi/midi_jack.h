// The JACK backend and the PipeWire route to it.
//
// PipeWire serves JACK clients through a JACK library of its own, kept in
// "pipewire-0.3/jack" beside the JACK server's library (Debian package
// pipewire-jack). A process linked against libjack loads the JACK server's
// library and does not see PipeWire; it reaches PipeWire only when PipeWire's
// library comes first on the library path when it starts, which is all
// `pw-jack` does.
#pragma once

#include <memory>
#include <string>

#include "platform/midi/midi_system.h"

// The JACK backend. Creating it touches nothing; createClient connects.
std::shared_ptr<MidiSystem> makeJackMidiSystem();

// The PipeWire version behind the JACK library this process loaded
// ("0.3.65"), or empty when it is the JACK server's own library.
std::string pipewireBehindJackLibrary();

struct PipewireJackRoute {
  enum class State {
    notRunning,      // no PipeWire server answers on its socket
    libraryMissing,  // PipeWire runs, but its JACK library is not installed
    ready,           // PipeWire runs and its JACK library is at `folder`
  };
  State state = State::notRunning;
  std::string folder;  // PipeWire's JACK library folder, when ready
};

// Whether a PipeWire server answers on its socket ($PIPEWIRE_REMOTE, else
// "pipewire-0", in $PIPEWIRE_RUNTIME_DIR or $XDG_RUNTIME_DIR) and where its
// JACK library is. A socket left by a PipeWire that has gone does not count.
PipewireJackRoute pipewireJackRoute();
