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
  midiClock.PPQN = 24.0;
  midiOut.client = 0;
  midiOut.source = 0;
  if (!midiOut.sendQueue) midiOut.sendQueue = std::make_unique<dispatch::SerialSection>("zembrad.midi.send");
  if (!midiClock.clockQueue) midiClock.clockQueue = std::make_unique<dispatch::SerialQueue>("zembrad.midi.clock");
  midiClock.clockTimer.reset();
  midiClock.clockBpm = 120;
  midiOut.sendFailures = 0;
}

void createLinkQueues() {
  serialLink.lastPort.clear();
  serialLink.readPort.reset();
  serialLink.reopenWait = std::chrono::seconds(0);
  serialLink.reopenNotBefore = {};
  serialLink.noPortSaid = false;
  if (!hubForwarder.fwdQueue) hubForwarder.fwdQueue = std::make_unique<dispatch::SerialQueue>("zembrad.fwd");
  {
    std::lock_guard<std::mutex> guard(hubForwarder.fwdLock);
    hubForwarder.fwdBuf.clear();
  }
  if (!deviceWrites.serialWriteQueue) {
    deviceWrites.serialWriteQueue = std::make_unique<dispatch::SerialQueue>("zembrad.serial.write");
  }
  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort.reset();
  }
  deviceWrites.serialWriteQueue->sync([] {
    deviceWrites.unfinishedPort.reset();
    deviceWrites.unfinishedText.clear();
  });
  if (!dspLink.dspQueue) dspLink.dspQueue = std::make_unique<dispatch::SerialQueue>("zembrad.dsp.client");
  dspLink.dspQueue->sync([] {  // dspConn belongs to its queue
    dspLink.dspConn.reset();
    dspLink.dspReach.forget();
  });
  {
    std::lock_guard<std::mutex> guard(dspLink.dspOutboxLock);
    dspLink.dspOutbox.clear();
    dspLink.dspDrops.clear();
  }
  {
    std::lock_guard<std::mutex> guard(hubRelay.agentsLock);
    hubRelay.lastAgents.clear();
  }
  {
    std::lock_guard<std::mutex> guard(hubRelay.hubReachLock);
    hubRelay.hubReach.forget();
  }
  interpreter.lastActionKey.clear();
  interpreter.lastActionAt = std::chrono::system_clock::time_point::min();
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
  endOnTerminationSignalAfter(quietenMidiBeforeExit);

  createMidiQueues();
  // midiInit has written its reason. A wrong ZEMBRAD_MIDI ends every start
  // alike: a status of its own tells the service not to try again.
  if (!midiInit()) exitProcess(midiChoiceKnown() ? 1 : exitBadSetting);
  logLine("[zembrad-serial] 虚拟端口 \"ZembraD\" 已建立。");

  createLinkQueues();
  if (selfTestRequested()) runSelfTest();  // never returns

  startPhoneListeners(deliverPhoneLine);  // says whether each door listens
  startForwarder();
  startAgentTimer();

  serialLink.readBuf.clear();
  runSerialLoop();
}
