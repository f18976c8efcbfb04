// An in-memory MIDI system: keeps every event list it is handed, with the
// time it arrived. Tests and benchmarks install it as midiOut.midi.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "midi/midi_out.h"
#include "platform/midi/midi_system.h"

class RecordingMidiSystem : public MidiSystem {
 public:
  struct Received {
    std::chrono::steady_clock::time_point at;
    std::chrono::steady_clock::time_point due;  // the first packet's time stamp (0: at)
    std::vector<uint32_t> words;                // the packets' words in order
  };

  int32_t createClient(const std::string& name, uint32_t& client) override;
  int32_t createSource(uint32_t client, const std::string& name, MidiProtocol protocol,
                       uint32_t& source) override;
  int32_t receivedEventList(uint32_t source, const MidiEventList& list) override;

  // What the next calls answer (0: success). A refused list is not kept.
  std::atomic<int32_t> clientStatus{midiOk};
  std::atomic<int32_t> sourceStatus{midiOk};
  std::atomic<int32_t> sendStatus{midiOk};

  std::vector<Received> received();
  // Each kept message as MIDI 1.0 bytes (one entry per event list).
  std::vector<std::vector<uint8_t>> messages();
  size_t count();
  void clear();
  std::string askedClientName();  // the name createClient was asked for
  std::string sourceName();

 private:
  std::mutex receivedLock;
  std::vector<Received> received_;  // receivedLock
  std::string clientName_;          // receivedLock
  std::string sourceName_;          // receivedLock
};
