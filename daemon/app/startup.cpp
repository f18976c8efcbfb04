#include "app/startup.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/line_routes.h"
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

// On SIGTERM or SIGINT nothing the daemon started may go on sounding: the
// clock's receiver gets Stop, every note still on gets its Note Off.
void quietenMidiBeforeExit() {
  // A line being carried out holds the interpreter's lock; it is waited for
  // briefly, never past the tenth of a second an exit may take.
  std::unique_lock<std::mutex> guard(interpreter.interpreterLock, std::try_to_lock);
  for (int i = 0; i < 40 && !guard.owns_lock(); ++i) {
    std::this_thread::sleep_for(1ms);
    guard.try_lock();
  }
  if (guard.owns_lock()) {
    stopTransportForExit();
  } else {
    midi::send({0xFC});  // the clock's state cannot be read safely: Stop in any case
  }
  midi::releaseSoundingNotes();
  // Kept until the process ends, so no later line turns a note on again.
  if (guard.owns_lock()) guard.release();
  // A timed MIDI system plays messages a period after they are due.
  std::this_thread::sleep_for(30ms);
}

}  // namespace

int runDaemon() {
  ignoreBrokenPipe();
  restoreTerminationSignals();
  endOnTerminationSignalAfter(quietenMidiBeforeExit);

  createMidiQueues();
  if (!midiInit()) exitProcess(1);  // midiInit has written its reason
  logLine("[zembrad-serial] 虚拟端口 \"ZembraD\" 已建立。");

  createLinkQueues();
  if (selfTestRequested()) runSelfTest();  // never returns

  startPhoneListeners(deliverPhoneLine);  // says whether each door listens
  startForwarder();
  startAgentTimer();

  serialLink.readBuf.clear();
  runSerialLoop();
}
