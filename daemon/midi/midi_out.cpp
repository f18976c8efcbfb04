#include "midi/midi_out.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "core/log.h"
#include "platform/midi/midi_jack.h"
#include "platform/midi/midi_system.h"
#include "platform/os/process.h"

namespace {

const std::string kClientName = "ZembraD-Serial";
const std::string kSourceName = "ZembraD";

// Reported failures; later ones are only counted.
constexpr int64_t kReportedSendFailures = 3;

// PipeWire stands in for the default JACK server: on a PipeWire desktop no
// jackd runs, and the JACK server's library cannot reach PipeWire. So when
// no backend could connect, JACK was allowed and PipeWire runs, the daemon
// starts again on PipeWire's JACK library (what `pw-jack` would do), and
// its JACK backend then connects to PipeWire. Returns only when it does not
// start again; `tried` then also says what stood in the way.
void startAgainOnPipewire(const std::string& only, std::string& tried) {
  if (!only.empty() && only != "jack") return;
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  if (server != nullptr && *server != '\0' && std::string(server) != "default") return;
  if (!pipewireBehindJackLibrary().empty()) return;  // already on it
  const PipewireJackRoute route = pipewireJackRoute();
  if (route.state == PipewireJackRoute::State::notRunning) return;
  if (route.state == PipewireJackRoute::State::libraryMissing) {
    tried += "; PipeWire runs, but its JACK library is not installed (package pipewire-jack)";
    return;
  }
  // Already first on the library path, yet not loaded (a run path of the
  // program's own wins): starting again would only loop.
  const char* given = std::getenv("LD_LIBRARY_PATH");
  const std::string path = given != nullptr ? given : "";
  if (path == route.folder || path.starts_with(route.folder + ":")) return;
  logLine("[zembrad-serial] MIDI: " + tried +
          "; PipeWire runs: starting again on PipeWire's JACK library " + route.folder);
  std::string error;
  restartWithLibraryFolderFirst(route.folder, error);  // returns only on failure
  tried += "; cannot start again on PipeWire's JACK library: " + error;
}

// A system installed beforehand (tests) is the only one tried; otherwise the
// platform's backends choose, among those ZEMBRAD_MIDI names ("alsa" or
// "jack"; unset or empty: all). `tried` says why each one failed.
std::shared_ptr<MidiSystem> connectMidiSystem(uint32_t& client, int32_t& status,
                                              std::string& tried) {
  if (midiOut.midi) {
    status = midiOut.midi->createClient(kClientName, client);
    return status == midiOk ? midiOut.midi : nullptr;
  }
  const char* chosen = std::getenv("ZEMBRAD_MIDI");
  const std::string only = chosen != nullptr ? chosen : "";
  auto system = connectFirstMidiSystem(kClientName, only, client, status, tried);
  if (!system && tried.empty()) tried = "ZEMBRAD_MIDI is neither alsa nor jack";
  if (!system) startAgainOnPipewire(only, tried);
  return system;
}

}  // namespace

bool midiChoiceKnown() {
  const char* chosen = std::getenv("ZEMBRAD_MIDI");
  return chosen == nullptr || *chosen == '\0' || isMidiBackendName(chosen);
}

bool midiInit() {
  uint32_t client = 0;
  int32_t status = midiNoServer;
  std::string tried;
  auto system = connectMidiSystem(client, status, tried);
  if (!system) {
    logLine("MIDIClientCreate 失败：" + std::to_string(status));
    if (!tried.empty()) logLine("[zembrad-serial] MIDI: " + tried);
    return false;
  }
  midiOut.midi = system;
  midiOut.client = client;

  uint32_t source = 0;
  status = system->createSource(client, kSourceName, MidiProtocol::midi1, source);
  if (status != midiOk) {
    logLine("MIDISourceCreateWithProtocol 失败：" + std::to_string(status));
    return false;
  }
  midiOut.source = source;
  const std::string inUse = system->description();
  if (!inUse.empty()) logLine("[zembrad-serial] MIDI: " + inUse);
  // A listener connected to "ZembraD-Serial" would hear the other client.
  const std::string given = system->clientName();
  if (!given.empty() && given != kClientName) {
    logLine("[zembrad-serial] ⚠️ MIDI 客户端名 " + kClientName +
            " 已被占用（另一个 zembrad-serial-midi 在运行？），本客户端名为 " + given);
  }
  return true;
}

std::vector<uint32_t> umps(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words;
  size_t i = 0;
  while (i < bytes.size()) {
    const uint32_t status = bytes[i];
    if (status >= 0xF0) {
      words.push_back(0x10000000u | status << 16);
      i += 1;
    } else {
      const uint32_t data1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
      const uint32_t data2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
      words.push_back(0x20000000u | status << 16 | data1 << 8 | data2);
      i += 3;
    }
  }
  return words;
}

namespace {

// Hands one message over inside sendQueue. The list is reused and keeps its
// capacity, so a hand-over allocates nothing.
void handOver(const std::vector<uint32_t>& words,
              std::optional<std::chrono::steady_clock::time_point> due) {
  static MidiEventList list;  // sendQueue only
  // A message due now carries no stamp: the MIDI system sends it at once,
  // after whatever was handed over before it.
  const uint64_t stamp = due ? midiTimeStamp(*due) : 0;
  list.protocol = MidiProtocol::midi1;
  list.packets.resize(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    // One event per word.
    list.packets[i].timeStamp = stamp;
    list.packets[i].wordCount = 1;
    list.packets[i].words[0] = words[i];
  }
  const int32_t status = midiOut.midi ? midiOut.midi->receivedEventList(midiOut.source, list)
                                      : int32_t{midiUnknownSource};
  if (status == midiOk) return;
  ++midiOut.sendFailures;
  if (midiOut.sendFailures <= kReportedSendFailures) {
    logLine("MIDIReceivedEventList 失败 " + std::to_string(status));
  }
}

// Keeps soundingNotes in step with what goes out (sendQueue only).
void noteWhatSounds(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 3) return;
  const uint8_t kind = bytes[0] & 0xF0;
  const size_t channel = bytes[0] & 0x0F;
  if (kind == 0x90 || kind == 0x80) {
    midiOut.soundingNotes.set(channel * 128 + (bytes[1] & 0x7F), kind == 0x90 && bytes[2] != 0);
  } else if (kind == 0xB0 && (bytes[1] == 123 || bytes[1] == 120)) {  // All Notes / Sound Off
    for (size_t note = 0; note < 128; ++note) midiOut.soundingNotes.reset(channel * 128 + note);
  }
}

}  // namespace

namespace midi {

void send(const std::vector<uint8_t>& bytes) {
  const std::vector<uint32_t> words = umps(bytes);
  midiOut.sendQueue->sync([&words, &bytes] {
    noteWhatSounds(bytes);
    handOver(words, std::nullopt);
  });
}

void releaseSoundingNotes() {
  midiOut.sendQueue->sync([] {
    for (size_t i = 0; i < midiOut.soundingNotes.size(); ++i) {
      if (!midiOut.soundingNotes.test(i)) continue;
      handOver(umps({static_cast<uint8_t>(0x80 | i / 128), static_cast<uint8_t>(i % 128), 0}),
               std::nullopt);
    }
    midiOut.soundingNotes.reset();
  });
}

void waitUntilPlayed(std::chrono::milliseconds bound) {
  if (midiOut.midi) midiOut.midi->waitUntilPlayed(std::chrono::steady_clock::now() + bound);
}

void sendAt(const std::vector<uint8_t>& bytes, std::chrono::steady_clock::time_point due) {
  const std::vector<uint32_t> words = umps(bytes);
  midiOut.sendQueue->sync([&words, due] { handOver(words, due); });
}

}  // namespace midi

MidiOutState& midiOut = *new MidiOutState();
MidiClockState& midiClock = *new MidiClockState();

void MidiOutState::reset() {
  client = 0;
  source = 0;
  if (!sendQueue) sendQueue = std::make_unique<dispatch::SerialSection>("zembrad.midi.send");
  sendFailures = 0;
}

void MidiClockState::reset() {
  PPQN = 24.0;
  if (!clockQueue) clockQueue = std::make_unique<dispatch::SerialQueue>("zembrad.midi.clock");
  clockTimer.reset();
  clockBpm = 120;
  lastTickDue = dispatch::TimePoint::min();
}
