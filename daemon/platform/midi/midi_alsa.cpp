// ALSA sequencer backend, straight on alsa-lib: a client with one output
// port that others subscribe to, and a queue of its own on the
// high-resolution timer. Every message goes through that queue at a real
// time: a clock tick a fixed margin after its deadline (so ticks keep their
// ideal spacing however late their thread woke), a message due now at once,
// and never before a message handed over before it. The client is opened
// non-blocking: when the sequencer's output pool for the client is full, a
// send is refused rather than waiting.
#include "platform/midi/midi_alsa.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/midi/midi_system.h"
#include "platform/midi/queue_placement.h"

namespace {

const char* const kSequencerDevice = "/dev/snd/seq";

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

constexpr uint64_t kNanosPerSecond = 1'000'000'000;

uint64_t nanosOf(const snd_seq_real_time_t& time) {
  return uint64_t{time.tv_sec} * kNanosPerSecond + time.tv_nsec;
}

snd_seq_real_time_t realTimeOf(uint64_t nanos) {
  snd_seq_real_time_t time;
  time.tv_sec = static_cast<unsigned int>(nanos / kNanosPerSecond);
  time.tv_nsec = static_cast<unsigned int>(nanos % kNanosPerSecond);
  return time;
}

class AlsaMidiSystem : public MidiSystem {
 public:
  ~AlsaMidiSystem() override {
    // Never reached in the daemon (its MIDI system lives until exit); tests
    // and tools that drop a backend close it properly.
    if (encoder_ != nullptr) snd_midi_event_free(encoder_);
    if (seq_ != nullptr) snd_seq_close(seq_);
  }

  int32_t createClient(const std::string& name, uint32_t& client) override {
    // libasound prints "ALSA lib …" on its own otherwise.
    snd_lib_error_set_handler(quietAlsa);
    if (::access(kSequencerDevice, F_OK) != 0) {
      failure_ = std::string("no ") + kSequencerDevice;
      return midiNoServer;
    }
    const int opened = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK);
    if (opened < 0) {
      seq_ = nullptr;
      failure_ = std::string(kSequencerDevice) + ": " + snd_strerror(opened);
      return midiNoServer;
    }
    snd_seq_set_client_name(seq_, name.c_str());
    client = static_cast<uint32_t>(snd_seq_client_id(seq_));
    return midiOk;
  }

  int32_t createSource(uint32_t client, const std::string& name, MidiProtocol,
                       uint32_t& source) override {
    if (seq_ == nullptr || client != static_cast<uint32_t>(snd_seq_client_id(seq_)))
      return midiNoClient;
    port_ = snd_seq_create_simple_port(
        seq_, name.c_str(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port_ < 0) return midiSourceFailed;
    queue_ = snd_seq_alloc_named_queue(seq_, name.c_str());
    if (queue_ < 0) return midiSourceFailed;
    if (!useHighResolutionTimer(seq_, queue_))
      timerNote_ = "no high-resolution timer: clock ticks on the system timer";
    if (snd_seq_start_queue(seq_, queue_, nullptr) < 0 || snd_seq_drain_output(seq_) < 0)
      return midiSourceFailed;
    if (snd_midi_event_new(16, &encoder_) < 0) return midiSourceFailed;
    snd_midi_event_no_status(encoder_, 1);
    source = static_cast<uint32_t>(port_);
    return midiOk;
  }

  int32_t receivedEventList(uint32_t source, const MidiEventList& list) override {
    if (encoder_ == nullptr || source != static_cast<uint32_t>(port_)) return midiUnknownSource;
    std::lock_guard<std::mutex> guard(outputLock_);
    events_.clear();
    rawBytes_.clear();
    for (const auto& packet : list.packets) {
      for (uint32_t i = 0; i < packet.wordCount; ++i) {
        bytes_.clear();
        if (!appendMidi1Bytes(packet.words[i], bytes_)) return midiInvalidMessage;
        events_.push_back(eventOf(bytes_));
      }
    }
    // A list either goes whole or is refused whole.
    if (events_.size() > 1 && outputFree() < events_.size()) return midiBufferFull;

    snd_seq_queue_status_t* status = nullptr;
    snd_seq_queue_status_alloca(&status);
    QueuePlacement placement = placement_;  // kept only if the whole list went
    size_t event = 0;
    for (const auto& packet : list.packets) {
      if (snd_seq_get_queue_status(seq_, queue_, status) < 0) return midiDriverError;
      const auto now = std::chrono::steady_clock::now();
      const uint64_t queueNow = nanosOf(*snd_seq_queue_status_get_real_time(status));
      std::optional<std::chrono::nanoseconds> late;
      if (packet.timeStamp != 0) late = now - midiDueTime(packet.timeStamp);
      const snd_seq_real_time_t at = realTimeOf(placement.place(queueNow, late));
      for (uint32_t i = 0; i < packet.wordCount; ++i, ++event) {
        snd_seq_event_t& ev = events_[event];
        snd_seq_ev_set_source(&ev, port_);
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_schedule_real(&ev, queue_, 0, &at);
        const int sent = snd_seq_event_output_direct(seq_, &ev);
        if (sent < 0) return sent == -EAGAIN || sent == -ENOMEM ? midiBufferFull : midiDriverError;
      }
    }
    placement_ = placement;
    return midiOk;
  }

  std::string description() const override {
    std::string text =
        "ALSA sequencer client " + std::to_string(seq_ != nullptr ? snd_seq_client_id(seq_) : -1);
    if (!timerNote_.empty()) text += " (" + timerNote_ + ")";
    return text;
  }

  std::string failure() const override { return failure_; }

 private:
  // A message as one sequencer event. A status the sequencer has no event
  // for (the undefined F9 and FD) travels as its raw byte.
  snd_seq_event_t eventOf(const std::vector<uint8_t>& bytes) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_midi_event_reset_encode(encoder_);
    const long used =
        snd_midi_event_encode(encoder_, bytes.data(), static_cast<long>(bytes.size()), &ev);
    if (used != static_cast<long>(bytes.size()) || ev.type == SND_SEQ_EVENT_NONE) {
      snd_seq_ev_clear(&ev);
      rawBytes_.push_back(bytes);  // outputLock_; kept until the list is sent
      snd_seq_ev_set_sysex(&ev, rawBytes_.back().size(), rawBytes_.back().data());
    }
    return ev;
  }

  size_t outputFree() {
    snd_seq_client_pool_t* pool = nullptr;
    snd_seq_client_pool_alloca(&pool);
    if (snd_seq_get_client_pool(seq_, pool) < 0) return 0;
    return snd_seq_client_pool_get_output_free(pool);
  }

  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  int queue_ = -1;
  snd_midi_event_t* encoder_ = nullptr;  // outputLock_
  std::string timerNote_;
  std::string failure_;
  // One hand-over at a time, so the queue sees messages in hand-over order.
  std::mutex outputLock_;
  std::vector<snd_seq_event_t> events_;        // outputLock_; reused by every hand-over
  std::vector<uint8_t> bytes_;                 // outputLock_
  std::deque<std::vector<uint8_t>> rawBytes_;  // outputLock_; stable while a list is sent
  QueuePlacement placement_;                   // outputLock_
};

}  // namespace

bool useHighResolutionTimer(snd_seq_t* seq, int queue) {
  snd_timer_id_t* id = nullptr;
  snd_timer_id_alloca(&id);
  snd_timer_id_set_class(id, SND_TIMER_CLASS_GLOBAL);
  snd_timer_id_set_sclass(id, SND_TIMER_SCLASS_NONE);
  snd_timer_id_set_card(id, -1);
  snd_timer_id_set_device(id, SND_TIMER_GLOBAL_HRTIMER);
  snd_timer_id_set_subdevice(id, 0);
  snd_seq_queue_timer_t* timer = nullptr;
  snd_seq_queue_timer_alloca(&timer);
  if (snd_seq_get_queue_timer(seq, queue, timer) != 0) return false;
  snd_seq_queue_timer_set_type(timer, SND_SEQ_TIMER_ALSA);
  snd_seq_queue_timer_set_id(timer, id);
  return snd_seq_set_queue_timer(seq, queue, timer) == 0;
}

std::shared_ptr<MidiSystem> makeAlsaMidiSystem() { return std::make_shared<AlsaMidiSystem>(); }
