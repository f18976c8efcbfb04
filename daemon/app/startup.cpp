#include "app/startup.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/line_routes.h"
#include "app/orderly_stop.h"
#include "app/self_test.h"
#include "app/serial_loop.h"
#include "channels/channels_state.h"
#include "channels/forwarder.h"
#include "channels/phone_listener.h"
#include "core/log.h"
#include "interpreter/interpreter_state.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "midi/midi_state.h"
#include "platform/os/process.h"
#include "relay/agents_poll.h"
#include "relay/pending_poll.h"
#include "relay/relay_state.h"
#include "serial/serial_state.h"

using namespace std::chrono_literals;

void createMidiQueues() {
  midiOut.reset();
  midiClock.reset();
}

void createLinkQueues() {
  serialLink.reset();
  deviceWrites.reset();
  hubForwarder.reset();
  dspLink.reset();
  hubRelay.reset();
  interpreter.reset();
}

namespace {

bool selfTestRequested() {
  const char* value = std::getenv("ZEMBRAD_SELFTEST");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void startAgentTimer() {
  hubRelay.agentTimer = std::make_unique<dispatch::TimerSource>(dispatch::globalQueue());
  hubRelay.agentTimer->schedule(1s, 2s, 0ns);
  hubRelay.agentTimer->setHandler([] {
    pollAgents();
    pollPending();
  });
  hubRelay.agentTimer->start();
}

}  // namespace

int runDaemon() {
  ignoreBrokenPipe();
  restoreTerminationSignals();
  endOnTerminationSignalAfter(stopInOrder);

  createMidiQueues();
  // midiInit has written its reason. A wrong ZEMBRAD_MIDI ends every start
  // alike: a status of its own tells the service not to try again.
  if (!midiInit()) exitProcess(midiChoiceKnown() ? 1 : kExitBadSetting);
  logLine("[zembrad-serial] 虚拟端口 \"ZembraD\" 已建立。");

  createLinkQueues();
  if (selfTestRequested()) runSelfTest();  // never returns

  startPhoneListeners(deliverPhoneLine);  // says whether each door listens
  startForwarder();
  startAgentTimer();

  runSerialLoop();
}
