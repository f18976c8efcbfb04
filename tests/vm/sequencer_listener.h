// A subscriber on the ALSA sequencer for the tests in the virtual machine:
// one input port, subscribed to a named client's port, that stamps every
// event on a real-time queue of its own as the kernel delivers it (so the
// stamps are the sequencer's arrival times, not when this process happened
// to read them). Events are decoded back to MIDI 1.0 bytes.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct SequencerPort {
  std::string client;  // client name
  std::string port;    // port name
  int clientId = -1;
  int portId = -1;
  unsigned int capability = 0;
  unsigned int type = 0;
};

// Every port on the sequencer, as any client sees it.
std::vector<SequencerPort> sequencerPorts();
std::optional<SequencerPort> findSequencerPort(const std::string& client, const std::string& port);

class SequencerListener {
 public:
  struct Heard {
    std::vector<uint8_t> bytes;
    uint64_t arrivalNs;  // on the listener's queue
  };

  SequencerListener();
  ~SequencerListener();
  SequencerListener(const SequencerListener&) = delete;
  SequencerListener& operator=(const SequencerListener&) = delete;

  bool ready() const { return seq_ != nullptr; }
  // Subscribes to the port once it exists (waits up to `timeoutMs`), then
  // starts receiving. Once only.
  bool subscribeTo(const std::string& client, const std::string& port, int timeoutMs = 10000);
  std::vector<Heard> heard();
  std::vector<std::vector<uint8_t>> messages();
  bool waitForCount(size_t count, int timeoutMs = 5000);

 private:
  void receive();

  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  int queue_ = -1;
  snd_midi_event_t* decoder_ = nullptr;  // receiver thread only
  std::atomic<bool> stopping_{false};
  std::mutex heardLock;
  std::vector<Heard> heard_;  // heardLock
  std::thread receiver_;
};

// "90 3c 64": a message's bytes as the failure messages show them.
std::string hexBytes(const std::vector<uint8_t>& bytes);
// Each message as hexBytes shows it.
std::vector<std::string> hexAll(const std::vector<std::vector<uint8_t>>& messages);
