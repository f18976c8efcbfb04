#include "app/startup.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/line_routes.h"
#include "app/self_test.h"
#include "app/serial_loop.h"
#include "channels/forwarder.h"
#include "channels/phone_listener.h"
#include "core/log.h"
#include "core/state.h"
#include "midi/midi_out.h"
#include "platform/os/process.h"
#include "relay/agents_poll.h"
#include "relay/pending_poll.h"

using namespace std::chrono_literals;

BridgeState& bridge = *new BridgeState();

void createMidiQueues() {
  bridge.PPQN = 24.0;
  bridge.client = 0;
  bridge.source = 0;
  if (!bridge.sendQueue) bridge.sendQueue = std::make_unique<dispatch::SerialSection>("zembrad.midi.send");
  if (!bridge.clockQueue) bridge.clockQueue = std::make_unique<dispatch::SerialQueue>("zembrad.midi.clock");
  bridge.clockTimer.reset();
  bridge.clockBpm = 120;
  bridge.sendFailures = 0;
}

void createLinkQueues() {
  bridge.lastPort.clear();
  bridge.handle.reset();
  bridge.reopenWait = std::chrono::seconds(0);
  bridge.reopenNotBefore = {};
  if (!bridge.fwdQueue) bridge.fwdQueue = std::make_unique<dispatch::SerialQueue>("zembrad.fwd");
  {
    std::lock_guard<std::mutex> guard(bridge.fwdLock);
    bridge.fwdBuf.clear();
  }
  if (!bridge.serialWriteQueue) {
    bridge.serialWriteQueue = std::make_unique<dispatch::SerialQueue>("zembrad.serial.write");
  }
  {
    std::lock_guard<std::mutex> guard(bridge.portsLock);
    bridge.currentPort.reset();
    bridge.currentWritePort.reset();
  }
  bridge.serialWriteQueue->sync([] {
    bridge.unfinishedPort.reset();
    bridge.unfinishedText.clear();
  });
  if (!bridge.dspQueue) bridge.dspQueue = std::make_unique<dispatch::SerialQueue>("zembrad.dsp.client");
  bridge.dspQueue->sync([] { bridge.dspConn.reset(); });  // dspConn belongs to its queue
  {
    std::lock_guard<std::mutex> guard(bridge.dspOutboxLock);
    bridge.dspOutbox.clear();
    bridge.dspDrops.clear();
  }
  {
    std::lock_guard<std::mutex> guard(bridge.agentsLock);
    bridge.lastAgents.clear();
  }
  bridge.lastActionKey.clear();
  bridge.lastActionAt = std::chrono::system_clock::time_point::min();
}

namespace {

bool selfTestRequested() {
  const char* value = std::getenv("ZEMBRAD_SELFTEST");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void startAgentTimer() {
  bridge.agentTimer = std::make_unique<dispatch::TimerSource>(dispatch::globalQueue());
  bridge.agentTimer->schedule(1s, 2s, 0ns);
  bridge.agentTimer->setHandler([] {
    pollAgents();
    pollPending();
  });
  bridge.agentTimer->start();
}

}  // namespace

int runDaemon() {
  ignoreBrokenPipe();
  restoreTerminationSignals();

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

  bridge.readBuf.clear();
  runSerialLoop();
}
