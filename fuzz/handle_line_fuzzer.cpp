// handleLine on the recording MIDI system, with the hub, the DSP engine and
// the device idle: no address for the hub, none for the engine, no port.
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/startup.h"
#include "channels/forwarder.h"
#include "core/log.h"
#include "interpreter/handle_line.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "relay/hub_client.h"
#include "serial/connection.h"
#include "tests/support/midi_recording.h"

namespace {

std::shared_ptr<RecordingMidiSystem> recorder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setLogSinkForTests([](std::string_view) {});
  createMidiQueues();
  recorder = std::make_shared<RecordingMidiSystem>();
  midiOut.midi = recorder;
  if (!midiInit()) std::abort();
  createLinkQueues();
  hubRelay.hub.host = "";                                // no hub address: no request starts
  dspLink.dspQueue->sync([] { dspLink.dspHost = ""; });  // every DSP connection fails at once
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    handleLine(input.substr(start, end - start));
    start = end + 1;
  }
  {
    std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
    stopClock();
  }
  // Everything the lines started has run before the next input.
  midiClock.clockQueue->sync([] {});
  dspLink.dspQueue->sync([] {});
  deviceWrites.serialWriteQueue->sync([] {});
  for (const auto& message : recorder->messages()) {
    if (message.empty() || message.size() > 3 || (message[0] & 0x80) == 0) std::abort();
  }
  recorder->clear();
  return 0;
}
