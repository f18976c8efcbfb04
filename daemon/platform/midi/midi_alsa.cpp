// ALSA sequencer backend through RtMidi: client "ZembraD-Serial" with a
// virtual output port. Each word goes back to its MIDI 1.0 bytes, since the
// sequencer speaks bytes.
#include <alsa/asoundlib.h>
#include <rtmidi/RtMidi.h>

#include <iostream>
#include <mutex>
#include <sstream>

#include "platform/midi/midi_system.h"
#include "platform/midi/midi_words.h"

namespace {

constexpr uint32_t alsaClientHandle = 1;
constexpr uint32_t alsaSourceHandle = 1;

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaMidiSystem : public MidiSystem {
 public:
  int32_t createClient(const std::string& name, uint32_t& client) override {
    // libasound prints "ALSA lib …" on its own otherwise; RtMidi prints its
    // reason to std::cerr before it throws, before an error callback can be
    // set, so std::cerr goes nowhere while it is constructed (start-up is
    // single-threaded, and the daemon's log does not use std::cerr).
    snd_lib_error_set_handler(quietAlsa);
    std::ostringstream swallowed;
    std::streambuf* const previous = std::cerr.rdbuf(swallowed.rdbuf());
    try {
      out_ = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, name);
    } catch (const std::exception&) {
      out_.reset();
    }
    std::cerr.rdbuf(previous);
    if (!out_) return midiNoServer;
    // From here RtMidi reports through the callback instead of printing or throwing.
    out_->setErrorCallback(&AlsaMidiSystem::noteError, this);
    client = alsaClientHandle;
    return midiOk;
  }

  int32_t createSource(uint32_t client, const std::string& name, MidiProtocol,
                       uint32_t& source) override {
    if (!out_ || client != alsaClientHandle) return midiNoClient;
    failed_ = false;
    // A virtual port does not count as an open connection in RtMidi, so
    // only a reported error tells a failure.
    out_->openVirtualPort(name);
    if (failed_) return midiSourceFailed;
    source = alsaSourceHandle;
    return midiOk;
  }

  int32_t receivedEventList(uint32_t source, const MidiEventList& list) override {
    if (!out_ || source != alsaSourceHandle) return midiUnknownSource;
    std::vector<std::vector<uint8_t>> messages;
    for (const auto& packet : list.packets) {
      for (uint32_t i = 0; i < packet.wordCount; ++i) {
        std::vector<uint8_t> bytes;
        if (!appendMidi1Bytes(packet.words[i], bytes)) return midiInvalidMessage;
        messages.push_back(std::move(bytes));
      }
    }
    std::lock_guard<std::mutex> guard(sendLock_);
    for (const auto& bytes : messages) {
      failed_ = false;
      out_->sendMessage(bytes.data(), bytes.size());
      if (failed_) return midiDriverError;
    }
    return midiOk;
  }

 private:
  static void noteError(RtMidiError::Type, const std::string&, void* self) {
    static_cast<AlsaMidiSystem*>(self)->failed_ = true;
  }

  std::unique_ptr<RtMidiOut> out_;
  std::mutex sendLock_;  // RtMidi's output is not safe from several threads
  bool failed_ = false;  // set by noteError during the call that failed; sendLock_ for sends
};

}  // namespace

std::shared_ptr<MidiSystem> makeAlsaMidiSystem() { return std::make_shared<AlsaMidiSystem>(); }
