// JACK backend, straight on libjack: a client with one MIDI output port.
// Each message is due at its time stamp (a clock tick's deadline, or the
// moment it was sent), converted to JACK's frame time with JACK's own
// conversion and moved a fixed latency later; it passes to the process
// callback through a lock-free ring, and the callback writes it into the
// port buffer at that frame. So ticks keep their exact spacing however late
// their thread woke. Frames never go backwards in the ring: a message never
// overtakes one handed over before it. When a cycle's port buffer has no
// room left, the rest stays in the ring, in order, for the next cycle. A send
// never waits: when the ring is full or the server has gone it is refused.
#include "platform/midi/midi_jack.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/midi/frame_placement.h"
#include "platform/midi/midi_system.h"

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// PipeWire's client library finds its server the same way.
std::string pipewireSocketPath() {
  std::string remote = environment("PIPEWIRE_REMOTE");
  if (remote.empty()) remote = "pipewire-0";
  if (remote.front() == '/') return remote;
  std::string folder = environment("PIPEWIRE_RUNTIME_DIR");
  if (folder.empty()) folder = environment("XDG_RUNTIME_DIR");
  if (folder.empty()) return "";
  return folder + "/" + remote;
}

// Connects and hangs up at once. Non-blocking: a server too busy to accept
// right now still counts as running.
bool socketAnswers(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const bool answers = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return answers;
}

// The folder the loaded JACK library came from.
std::filesystem::path loadedJackLibraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&jack_client_open), &info) == 0 || info.dli_fname == nullptr)
    return {};
  return std::filesystem::path(info.dli_fname).parent_path();
}

}  // namespace

std::string pipewireBehindJackLibrary() {
  // PipeWire's library names itself "3.0.0.0 (using PipeWire 0.3.65)".
  const char* version = jack_get_version_string();
  const std::string text = version != nullptr ? version : "";
  const std::string mark = "PipeWire ";
  const size_t at = text.find(mark);
  if (at == std::string::npos) return "";
  std::string number = text.substr(at + mark.size());
  number = number.substr(0, number.find_first_of(") "));
  return number.empty() ? "?" : number;
}

PipewireJackRoute pipewireJackRoute() {
  PipewireJackRoute route;
  if (!socketAnswers(pipewireSocketPath())) return route;
  route.state = PipewireJackRoute::State::libraryMissing;
  const std::filesystem::path beside = loadedJackLibraryFolder();
  if (beside.empty()) return route;
  const std::filesystem::path folder = beside / "pipewire-0.3" / "jack";
  std::error_code error;
  if (!std::filesystem::exists(folder / "libjack.so.0", error)) return route;
  route.state = PipewireJackRoute::State::ready;
  // "/usr/lib/…" rather than "/lib/…" where /lib is a link to it.
  const std::filesystem::path real = std::filesystem::canonical(folder, error);
  route.folder = (error ? folder : real).string();
  return route;
}

namespace {

constexpr uint32_t kJackClientHandle = 1;
constexpr uint32_t kJackSourceHandle = 1;
// 8,191 messages: more than one cycle's port buffer takes (jackd2 gives every
// MIDI port 32 KB whatever the period, 2,727 three-byte events), so a server
// that falls far behind makes the ring, never the port buffer, the limit;
// about 85 s of the clock at its fastest.
constexpr size_t kRingBytes = 64 * 1024;
// How far behind its due time a message is played: one period, plus a
// margin for the sending thread's wake-up. A message must reach the ring
// before the callback of the cycle it is played in starts; with one period
// alone, a tick whose thread woke late across a cycle boundary would miss
// its frame (on this kind of machine a few ticks in a hundred). The margin is
// a time, not a number of periods: the wake-up lateness does not grow with
// the period.
constexpr double kWakeUpMarginSeconds = 0.002;

// One message in the ring, fixed size so the callback reads whole records.
struct Record {
  jack_nframes_t frame;  // the frame it is played at
  uint8_t size;
  uint8_t data[3];
};

jack_nframes_t latencyFrames(jack_client_t* client) {
  return jack_get_buffer_size(client) + static_cast<jack_nframes_t>(std::lround(
                                            kWakeUpMarginSeconds * jack_get_sample_rate(client)));
}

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
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    serverName_ = server != nullptr && *server != '\0' ? server : "default";
    client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) return midiNoServer;
    client = kJackClientHandle;
    return midiOk;
  }

  int32_t createSource(uint32_t client, const std::string& name, MidiProtocol,
                       uint32_t& source) override {
    if (client_ == nullptr || client != kJackClientHandle) return midiNoClient;
    ring_ = jack_ringbuffer_create(kRingBytes);
    if (ring_ == nullptr) return midiSourceFailed;
    jack_ringbuffer_mlock(ring_);
    port_ = jack_port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (port_ == nullptr) return midiSourceFailed;
    if (jack_set_process_callback(client_, &JackMidiSystem::process, this) != 0)
      return midiSourceFailed;
    jack_on_shutdown(client_, &JackMidiSystem::shutdown, this);
    if (jack_activate(client_) != 0) return midiSourceFailed;
    source = kJackSourceHandle;
    return midiOk;
  }

  int32_t receivedEventList(uint32_t source, const MidiEventList& list) override {
    if (ring_ == nullptr || source != kJackSourceHandle) return midiUnknownSource;
    if (serverGone_.load(std::memory_order_acquire)) return midiServerGone;

    // The ring has one writer; the daemon hands over one message at a time
    // anyway, the lock keeps it so for any other caller.
    std::lock_guard<std::mutex> guard(writerLock_);
    FramePlacement placement = placement_;  // kept only if the whole list fits
    records_.clear();
    for (const auto& packet : list.packets) {
      for (uint32_t i = 0; i < packet.wordCount; ++i) {
        bytes_.clear();
        if (!appendMidi1Bytes(packet.words[i], bytes_)) return midiInvalidMessage;
        Record record{};
        record.frame = frameFor(placement, packet.timeStamp);
        record.size = static_cast<uint8_t>(bytes_.size());
        std::memcpy(record.data, bytes_.data(), bytes_.size());
        records_.push_back(record);
      }
    }
    if (jack_ringbuffer_write_space(ring_) < records_.size() * sizeof(Record))
      return midiBufferFull;
    for (const auto& record : records_) {
      jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(&record), sizeof record);
    }
    placement_ = placement;
    return midiOk;
  }

  // The ring is empty once every message sits in a cycle's port buffer; the
  // cycle after that one has handed it to the listeners.
  void waitUntilPlayed(std::chrono::steady_clock::time_point deadline) override {
    if (ring_ == nullptr) return;
    std::optional<uint64_t> emptyInCycle;
    while (std::chrono::steady_clock::now() < deadline &&
           !serverGone_.load(std::memory_order_acquire)) {
      const uint64_t cycle = cycles_.load(std::memory_order_acquire);
      if (!emptyInCycle && jack_ringbuffer_read_space(ring_) < sizeof(Record)) emptyInCycle = cycle;
      if (emptyInCycle && cycle >= *emptyInCycle + 2) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // PipeWire's JACK library serves the JACK clients of a PipeWire desktop.
  std::string description() const override {
    const std::string pipewire = pipewireBehindJackLibrary();
    return "JACK server " + serverName_ + (pipewire.empty() ? "" : " (PipeWire " + pipewire + ")");
  }
  std::string failure() const override {
    const std::string pipewire = pipewireBehindJackLibrary();
    if (!pipewire.empty())
      return "no PipeWire server for PipeWire's JACK library (PipeWire " + pipewire + ")";
    return "no JACK server '" + serverName_ + "'";
  }
  std::string clientName() const override {
    const char* name = client_ != nullptr ? jack_get_client_name(client_) : nullptr;
    return name != nullptr ? name : "";
  }

 private:
  // The frame a message with this time stamp is played at. Its due time
  // reaches JACK's clock through the present moment on both clocks, so the
  // two need not share an epoch. writerLock_ held.
  FrameTime frameFor(FramePlacement& placement, uint64_t timeStamp) {
    const auto now = std::chrono::steady_clock::now();
    const jack_time_t nowOnJack = jack_get_time();
    auto due = timeStamp == 0 ? now : midiDueTime(timeStamp);
    if (due > now) due = now;  // nothing is sent ahead of its time
    const auto early = std::chrono::duration_cast<std::chrono::microseconds>(now - due).count();
    FrameClockReading clock;
    clock.dueFrame = jack_time_to_frames(client_, nowOnJack - static_cast<jack_time_t>(early));
    clock.presentFrame = jack_frame_time(client_);
    clock.latency = latencyFrames(client_);
    clock.period = jack_get_buffer_size(client_);
    clock.sampleRate = jack_get_sample_rate(client_);
    return placement.place(due, clock);
  }

  // The audio thread: no locks, no allocation. A message due in this cycle
  // goes at its frame, one already past at the start, in ring order; one due
  // later stays in the ring for its cycle, and so does everything from the
  // first message the port buffer has no room for (after a stalled cycle
  // the overdue messages can outnumber what one buffer takes).
  static int process(jack_nframes_t frames, void* self) {
    auto& system = *static_cast<JackMidiSystem*>(self);
    void* buffer = jack_port_get_buffer(system.port_, frames);
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t cycleStart = jack_last_frame_time(system.client_);
    // A message never waits longer than the latency, whatever its frame says.
    const int32_t furthestAhead = static_cast<int32_t>(latencyFrames(system.client_) + frames);
    jack_nframes_t lastOffset = 0;
    Record record{};
    while (jack_ringbuffer_read_space(system.ring_) >= sizeof record) {
      jack_ringbuffer_peek(system.ring_, reinterpret_cast<char*>(&record), sizeof record);
      const int32_t distance = framesFrom(cycleStart, record.frame);
      if (distance >= static_cast<int32_t>(frames) && distance <= furthestAhead) break;
      if (jack_midi_max_event_size(buffer) < record.size) break;
      jack_nframes_t offset = static_cast<jack_nframes_t>(
          std::clamp<int32_t>(distance, 0, static_cast<int32_t>(frames) - 1));
      offset = std::max(offset, lastOffset);
      if (jack_midi_event_write(buffer, offset, record.data, record.size) != 0) break;
      jack_ringbuffer_read_advance(system.ring_, sizeof record);
      lastOffset = offset;
    }
    system.cycles_.fetch_add(1, std::memory_order_release);
    return 0;
  }

  static void shutdown(void* self) {
    static_cast<JackMidiSystem*>(self)->serverGone_.store(true, std::memory_order_release);
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* ring_ = nullptr;
  std::mutex writerLock_;
  std::vector<Record> records_;  // writerLock_; reused by every hand-over
  std::vector<uint8_t> bytes_;   // writerLock_
  FramePlacement placement_;     // writerLock_
  std::atomic<bool> serverGone_{false};
  std::atomic<uint64_t> cycles_{0};  // process cycles run so far
  std::string serverName_;           // the server asked for: $JACK_DEFAULT_SERVER, else "default"
};

}  // namespace

std::shared_ptr<MidiSystem> makeJackMidiSystem() { return std::make_shared<JackMidiSystem>(); }
