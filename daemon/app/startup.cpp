#include "app/startup.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/line_routes.h"
#include "channels/forwarder.h"
#include "channels/phone_listener.h"
#include "core/log.h"
#include "interpreter/handle_line.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "platform/os/process.h"
#include "platform/os/serial_port.h"
#include "relay/hub_client.h"
#include "relay/hub_polls.h"
#include "serial/connection.h"
#include "serial/reader.h"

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

using namespace std::chrono_literals;

void serialLoopPass() { serialLoopPass(deliverDeviceLine); }

void serialLoopPass(const std::function<void(const std::string&)>& sink) {
  const auto path = findPort();
  if (!path) {
    portGoneStep();
    std::this_thread::sleep_for(1s);
    return;
  }
  connectionStep(*path);
  if (serialLink.readPort) {
    readStepInto(sink);
  } else {
    std::this_thread::sleep_for(idlePassSleep());
  }
}

void runSerialLoop() {
  for (;;) serialLoopPass();
}

using namespace std::chrono_literals;

void runSelfTest() {
  std::this_thread::sleep_for(2s);
  for (const char* line : {"G1 CC 1 7 100", "G1 NOTEON 1 36 110", "G1 NOTEOFF 1 36 0", "G1 START",
                           "G1 CLOCK", "G1 CLOCK", "G1 CLOCK", "G1 CLOCK"}) {
    handleLine(line);
  }
  std::this_thread::sleep_for(800ms);
  // Ends as a stopped daemon does: a synth that follows the clock stops too.
  quietenMidiBeforeExit();
  exitProcess(0);
}

using namespace std::chrono_literals;

void quietenMidiBeforeExit() {
  const auto started = std::chrono::steady_clock::now();
  // A line being carried out holds the interpreter's lock; it is waited for
  // briefly, never past the tenth of a second an exit may take.
  std::unique_lock<std::mutex> guard(interpreter.interpreterLock, std::try_to_lock);
  for (int i = 0; i < 40 && !guard.owns_lock(); ++i) {
    std::this_thread::sleep_for(1ms);
    if (guard.try_lock()) break;
  }
  if (guard.owns_lock()) {
    stopTransportForExit();
  } else {
    midi::send({0xFC});  // the clock's state cannot be read safely: Stop in any case
  }
  midi::releaseSoundingNotes();
  // Kept until the process ends, so no later line turns a note on again.
  if (guard.owns_lock()) guard.release();
  // A timed MIDI system plays messages a period after they are due; a busy
  // machine may run that period late. The wait ends once they are out.
  std::this_thread::sleep_for(5ms);  // a message sent at once is on its way
  midi::waitUntilPlayed(std::chrono::duration_cast<std::chrono::milliseconds>(
      started + 95ms - std::chrono::steady_clock::now()));
}

void stopInOrder() {
  quietenMidiBeforeExit();
  PortHandle::letOthersInBeforeExit();
}
