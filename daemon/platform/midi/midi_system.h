// The MIDI system the daemon sends through: a client, one virtual source and
// event lists of Universal MIDI Packet words. Each backend (ALSA sequencer,
// JACK, the in-memory recorder of the tests) implements this interface; the
// daemon picks one in midiInit.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Statuses of the MIDI system, written into the daemon's failure messages.
// 0 is success; every failure is negative so a log line shows its kind.
enum MidiStatus : int32_t {
  midiOk = 0,
  midiNoServer = -1,        // no ALSA sequencer and no reachable JACK server
  midiNoClient = -2,        // a source was asked for before its client existed
  midiSourceFailed = -3,    // the virtual port could not be registered or activated
  midiInvalidMessage = -4,  // a word that is not a MIDI 1.0 message
  midiBufferFull = -5,      // the hand-over ring to the audio thread is full
  midiServerGone = -6,      // the JACK server shut down under us
  midiUnknownSource = -7,   // a send named a source this system never made
  midiDriverError = -8,     // the ALSA sequencer refused the event
};

enum class MidiProtocol : int32_t { midi1 = 1, midi2 = 2 };

// One event packet: a time stamp and up to 64 words.
//
// The time stamp says when the message is due: the steady clock's time
// (CLOCK_MONOTONIC on Linux) in nanoseconds; 0 means now. A clock tick
// carries its ideal time (the timer's deadline), any other message 0.
// Messages leave in the order they were handed over whatever their stamps;
// a stamp later than the hand-over counts as the hand-over.
// The JACK backend places each message at its stamp converted to JACK's frame
// time, a fixed latency later; the ALSA backend places a stamped message on
// its sequencer queue a fixed margin after its stamp and a message due now at
// once. So ticks land exactly where they belong however late their thread
// woke.
struct MidiEventPacket {
  uint64_t timeStamp = 0;
  uint32_t wordCount = 0;
  std::array<uint32_t, 64> words{};
};

struct MidiEventList {
  MidiProtocol protocol = MidiProtocol::midi1;
  std::vector<MidiEventPacket> packets;
};

inline uint64_t midiTimeStamp(std::chrono::steady_clock::time_point due) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count());
}

inline std::chrono::steady_clock::time_point midiDueTime(uint64_t timeStamp) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::nanoseconds(timeStamp)));
}

class MidiSystem {
 public:
  virtual ~MidiSystem() = default;
  // Each returns a MidiStatus; the handle is written on success only.
  virtual int32_t createClient(const std::string& name, uint32_t& client) = 0;
  virtual int32_t createSource(uint32_t client, const std::string& name, MidiProtocol protocol,
                               uint32_t& source) = 0;
  // Hands the list over as received from the source. Never blocks on the
  // consumer: a send that cannot be taken at once is refused.
  virtual int32_t receivedEventList(uint32_t source, const MidiEventList& list) = 0;
  // Returns once what was handed over has left for the listeners, or at the
  // deadline: a process about to end waits here so that its last messages
  // (Stop, the Note Offs) are not lost with it. A system that cannot tell
  // gives them 25 ms.
  virtual void waitUntilPlayed(std::chrono::steady_clock::time_point deadline) {
    std::this_thread::sleep_until(
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(25)));
  }
  // What is in use once the client exists, for the start-up log
  // ("ALSA sequencer client 128", "JACK server default").
  virtual std::string description() const { return {}; }
  // What was tried when createClient failed ("no /dev/snd/seq").
  virtual std::string failure() const { return {}; }
  // The name the client got, when the system may give it another than the
  // one asked for (JACK renames a second client of the same name); empty
  // when it always keeps the name asked for.
  virtual std::string clientName() const { return {}; }
};

// A Universal MIDI Packet word back to its MIDI 1.0 bytes, for MIDI systems
// that speak bytes (ALSA sequencer, JACK).
// Appends the message's bytes: a type 0x1 word gives its status and the data
// bytes a System Common status takes (none for System Real Time), a type
// 0x2 word its channel status and one or two data bytes. False, with
// nothing appended, for any word that is not a valid MIDI 1.0 message.
bool appendMidi1Bytes(uint32_t word, std::vector<uint8_t>& bytes);

// The MIDI backends the daemon can send through, and the choice between
// them. A new backend is its own file in this folder (its make function in
// its header) plus one entry in the list in midi_system.cpp; nothing above
// the platform layer changes.
//
// The first backend, in list order (the ALSA sequencer "alsa", then a
// running JACK server "jack"), whose client named `clientName` can be made;
// `only` names the one backend to try, or is empty for all. Its client is
// written to `client`. Null when none can, with the last backend's status;
// `tried` then says why each failed ("no /dev/snd/seq; no JACK server
// 'default'"), and is empty when `only` names no backend.
std::shared_ptr<MidiSystem> connectFirstMidiSystem(const std::string& clientName,
                                                   const std::string& only, uint32_t& client,
                                                   int32_t& status, std::string& tried);

// Whether a backend of that name ("alsa", "jack") is in the list.
bool isMidiBackendName(const std::string& name);
