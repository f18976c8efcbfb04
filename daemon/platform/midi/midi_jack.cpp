// JACK backend, straight on libjack: a client with one MIDI output port.
// Sends are stamped with JACK's frame time and pass to the process callback
// through a lock-free ring; the callback writes them into the port buffer at
// the same distance from each other, one period later. A send never waits:
// when the ring is full or the server has gone it is refused.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/midi/midi_system.h"
#include "platform/midi/midi_words.h"

namespace {

constexpr uint32_t jackClientHandle = 1;
constexpr uint32_t jackSourceHandle = 1;
// Room for about 2 s of the clock at its fastest plus any burst of device
// commands (PANIC sends 32 messages).
constexpr size_t ringBytes = 16 * 1024;

// One message in the ring, fixed size so the callback reads whole records.
struct Record {
  jack_nframes_t stamp;  // frame time when it was sent
  uint8_t size;
  uint8_t data[3];
};

void quiet(const char*) {}

class JackMidiSystem : public MidiSystem {
 public:
  ~JackMidiSystem() override {
    // Never reached in the daemon (its MIDI system lives until exit); tests
    // and tools that drop a backend close it properly.
    if (client_ != nullptr) jack_client_close(client_);
    if (ring_ != nullptr) jack_ringbuffer_free(ring_);
  }

  int32_t createClient(const std::string& name, uint32_t& client) override {
    // libjack prints "Cannot connect to server…" on its own otherwise.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) return midiNoServer;
    client = jackClientHandle;
    return midiOk;
  }

  int32_t createSource(uint32_t client, const std::string& name, MidiProtocol,
                       uint32_t& source) override {
    if (client_ == nullptr || client != jackClientHandle) return midiNoClient;
    ring_ = jack_ringbuffer_create(ringBytes);
    if (ring_ == nullptr) return midiSourceFailed;
    jack_ringbuffer_mlock(ring_);
    port_ = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (port_ == nullptr) return midiSourceFailed;
    if (jack_set_process_callback(client_, &JackMidiSystem::process, this) != 0) return midiSourceFailed;
    jack_on_shutdown(client_, &JackMidiSystem::shutdown, this);
    if (jack_activate(client_) != 0) return midiSourceFailed;
    source = jackSourceHandle;
    return midiOk;
  }

  int32_t receivedEventList(uint32_t source, const MidiEventList& list) override {
    if (ring_ == nullptr || source != jackSourceHandle) return midiUnknownSource;
    if (serverGone_.load(std::memory_order_acquire)) return midiServerGone;

    std::vector<Record> records;
    records.reserve(list.packets.size());
    for (const auto& packet : list.packets) {
      for (uint32_t i = 0; i < packet.wordCount; ++i) {
        std::vector<uint8_t> bytes;
        if (!appendMidi1Bytes(packet.words[i], bytes)) return midiInvalidMessage;
        Record record{};
        record.size = static_cast<uint8_t>(bytes.size());
        std::memcpy(record.data, bytes.data(), bytes.size());
        records.push_back(record);
      }
    }

    // The ring has one writer; the daemon sends from one queue anyway, the
    // lock keeps it so for any other caller.
    std::lock_guard<std::mutex> guard(writerLock_);
    if (jack_ringbuffer_write_space(ring_) < records.size() * sizeof(Record)) return midiBufferFull;
    const jack_nframes_t now = jack_frame_time(client_);
    for (auto& record : records) {
      record.stamp = now;
      jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(&record), sizeof record);
    }
    return midiOk;
  }

 private:
  // The audio thread: no locks, no allocation.
  static int process(jack_nframes_t frames, void* self) {
    auto& system = *static_cast<JackMidiSystem*>(self);
    void* buffer = jack_port_get_buffer(system.port_, frames);
    jack_midi_clear_buffer(buffer);
    // Messages sent during the previous cycle land at the same offset in
    // this one; older ones at its start, in order.
    const jack_nframes_t previousCycleStart = jack_last_frame_time(system.client_) - frames;
    jack_nframes_t lastOffset = 0;
    Record record{};
    while (jack_ringbuffer_read_space(system.ring_) >= sizeof record) {
      jack_ringbuffer_read(system.ring_, reinterpret_cast<char*>(&record), sizeof record);
      const auto distance = static_cast<int32_t>(record.stamp - previousCycleStart);
      jack_nframes_t offset = 0;
      if (distance > 0) offset = std::min<jack_nframes_t>(static_cast<jack_nframes_t>(distance), frames - 1);
      offset = std::max(offset, lastOffset);
      lastOffset = offset;
      jack_midi_event_write(buffer, offset, record.data, record.size);  // a full buffer drops it
    }
    return 0;
  }

  static void shutdown(void* self) {
    static_cast<JackMidiSystem*>(self)->serverGone_.store(true, std::memory_order_release);
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* ring_ = nullptr;
  std::mutex writerLock_;
  std::atomic<bool> serverGone_{false};
};

}  // namespace

std::shared_ptr<MidiSystem> makeJackMidiSystem() { return std::make_shared<JackMidiSystem>(); }
