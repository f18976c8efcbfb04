#include "platform/midi/midi_backends.h"

namespace {

using MakeMidiSystem = std::shared_ptr<MidiSystem> (*)();

constexpr MakeMidiSystem backends[] = {makeAlsaMidiSystem, makeJackMidiSystem};

}  // namespace

std::shared_ptr<MidiSystem> connectFirstMidiSystem(const std::string& clientName, uint32_t& client,
                                                   int32_t& status) {
  status = midiNoServer;
  for (const MakeMidiSystem make : backends) {
    auto system = make();
    status = system->createClient(clientName, client);
    if (status == midiOk) return system;
  }
  return nullptr;
}
