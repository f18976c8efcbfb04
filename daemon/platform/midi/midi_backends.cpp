/*
 * Walks one constant table of names and factories both to connect and to check a name, so the two
 * agree on which backends exist.
 */
#include "platform/midi/midi_backends.h"

namespace {

struct Backend {
  const char* name;
  std::shared_ptr<MidiSystem> (*make)();
};

constexpr Backend kBackends[] = {{"alsa", makeAlsaMidiSystem}, {"jack", makeJackMidiSystem}};

}  // namespace

std::shared_ptr<MidiSystem> connectFirstMidiSystem(const std::string& clientName, const std::string& only,
                                                   uint32_t& client, int32_t& status, std::string& tried) {
  // Stands when `only` matches no entry, since the loop then never sets it.
  status = midiNoServer;
  tried.clear();
  for (const Backend& backend : kBackends) {
    if (!only.empty() && only != backend.name) continue;
    auto system = backend.make();
    status = system->createClient(clientName, client);
    if (status == midiOk) return system;
    // The reason is copied out here because the failed system is destroyed as this pass ends.
    tried += (tried.empty() ? "" : "; ") + system->failure();
  }
  return nullptr;
}

bool isMidiBackendName(const std::string& name) {
  for (const Backend& backend : kBackends) {
    if (name == backend.name) return true;
  }
  return false;
}
