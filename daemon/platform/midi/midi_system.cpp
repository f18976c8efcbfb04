/*
 * Turns packet words into MIDI 1.0 bytes and picks the backend the daemon sends through. The
 * conversion keeps no state between words and checks a word fully before writing. The choice walks
 * one table in order of preference, and the name check reads the same table, so both know the same
 * names.
 */
#include "platform/midi/midi_system.h"

#include "platform/midi/midi_alsa.h"
#include "platform/midi/midi_jack.h"

namespace {

// Data bytes that follow a System Common or Real Time status; -1: not a
// message that a type 0x1 word may carry (SysEx and the undefined F4, F5).
int systemDataBytes(uint8_t status) {
  switch (status) {
    case 0xF1:
    case 0xF3:
      return 1;
    case 0xF2:
      return 2;
    case 0xF6:
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFD:
    case 0xFE:
    case 0xFF:
      return 0;
    default:
      return -1;
  }
}

}  // namespace

bool appendMidi1Bytes(uint32_t word, std::vector<uint8_t>& bytes) {
  const uint8_t type = static_cast<uint8_t>(word >> 28);
  const uint8_t status = static_cast<uint8_t>(word >> 16);
  const uint8_t data1 = static_cast<uint8_t>(word >> 8);
  const uint8_t data2 = static_cast<uint8_t>(word);
  int dataCount = -1;
  if (type == 0x1) {
    dataCount = systemDataBytes(status);
  } else if (type == 0x2 && status >= 0x80 && status < 0xF0) {
    // The low nibble is the channel: 0xC5 gives kind 0xC0, so 0x20C50700 becomes C5 07 and its
    // last byte is ignored unchecked.
    const uint8_t kind = status & 0xF0;
    dataCount = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
  }
  // Both refusals come before the first push_back, so bytes already gathered from earlier words
  // stay intact.
  if (dataCount < 0) return false;
  if ((dataCount >= 1 && data1 > 0x7F) || (dataCount == 2 && data2 > 0x7F)) return false;
  bytes.push_back(status);
  if (dataCount >= 1) bytes.push_back(data1);
  if (dataCount == 2) bytes.push_back(data2);
  return true;
}

namespace {

struct Backend {
  const char* name;
  std::shared_ptr<MidiSystem> (*make)();
};

constexpr Backend kBackends[] = {{"alsa", makeAlsaMidiSystem}, {"jack", makeJackMidiSystem}};

}  // namespace

std::shared_ptr<MidiSystem> connectFirstMidiSystem(const std::string& clientName,
                                                   const std::string& only, uint32_t& client,
                                                   int32_t& status, std::string& tried) {
  // This status stands when `only` matches no entry, since the loop then calls no backend.
  status = midiNoServer;
  tried.clear();
  for (const Backend& backend : kBackends) {
    if (!only.empty() && only != backend.name) continue;
    auto system = backend.make();
    status = system->createClient(clientName, client);
    if (status == midiOk) return system;
    // Read failure() here: the failed system is released when this iteration ends.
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
