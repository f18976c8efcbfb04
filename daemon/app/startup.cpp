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

  if (startPhoneListener(deliverPhoneLine)) {
    logLine("[zembrad-serial] TCP 127.0.0.1:9001 已监听（手机控制入口）");
  } else {
    logLine("[zembrad-serial] ⚠️ TCP 9001 监听失败（手机控制不可用）");
  }
  startForwarder();
  startAgentTimer();

  runSerialLoop();
}
