// The daemon's process-wide state: one record, created at start-up and never
// destroyed. Each field says who touches it and what guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/drop_report.h"
#include "platform/dispatch/dispatch.h"

class PortHandle;
class MidiSystem;
class TcpConnection;

struct HubSettings {
  std::string host = "127.0.0.1";
  int port = 8765;
  // Request timeouts; tests shorten them.
  std::chrono::milliseconds pollTimeout{1500};
  std::chrono::milliseconds decideTimeout{2000};
  std::chrono::milliseconds actionTimeout{12000};
  std::chrono::milliseconds ingestTimeout{1500};
};

struct BridgeState {
  // --- MIDI output and clock -------------------------------------------
  double PPQN = 24.0;             // clock pulses per quarter note; never changed
  uint32_t client = 0;            // set once by midiInit
  uint32_t source = 0;            // set once by midiInit; read on sendQueue
  std::shared_ptr<MidiSystem> midi;  // the MIDI system midiInit chose (tests install a recorder)
  // "zembrad.midi.send": every hand-over runs inside it, on the sender's thread.
  std::unique_ptr<dispatch::SerialSection> sendQueue;
  std::unique_ptr<dispatch::SerialQueue> clockQueue;  // "zembrad.midi.clock"
  std::unique_ptr<dispatch::TimerSource> clockTimer;  // interpreterLock
  int64_t clockBpm = 120;                             // interpreterLock
  int64_t sendFailures = 0;                           // sendQueue only

  // --- Serial device link ----------------------------------------------
  std::string deviceDirectory = "/dev";  // where discovery looks; tests use their own
  std::string lastPort;                   // main thread
  std::shared_ptr<PortHandle> handle;     // main thread
  std::string readBuf;                    // main thread; at most readBufCap bytes
  bool readBufOverflowed = false;         // main thread: dropping a line past the cap
  // A port whose connections end at once is reopened ever more slowly
  // (main thread).
  std::chrono::steady_clock::time_point portOpenedAt;
  std::chrono::seconds reopenWait{0};
  std::chrono::steady_clock::time_point reopenNotBefore;
  bool portOpenStarved = false;           // main thread: the last open found no descriptor free
  std::unique_ptr<dispatch::SerialQueue> serialWriteQueue;  // "zembrad.serial.write"
  // Device text queued and not yet written, and the texts dropped since
  // writes last flowed; taken by writeSerial's callers and the writer.
  std::mutex deviceTextLock;
  size_t deviceTextWaiting = 0;   // deviceTextLock; at most deviceTextCap bytes
  DropReport deviceTextDrops;       // deviceTextLock
  // A text the device took only part of before its deadline: the rest goes
  // first, so the device never sees half a line (serialWriteQueue only).
  std::weak_ptr<PortHandle> unfinishedPort;  // never keeps a port open by itself
  std::string unfinishedText;
  // Replaced by the main thread, read by the writer on serialWriteQueue.
  std::mutex portsLock;
  std::shared_ptr<PortHandle> currentPort;       // portsLock
  std::shared_ptr<PortHandle> currentWritePort;  // portsLock

  // --- Interpreter -----------------------------------------------------
  // At most one handleLine runs at a time (serial loop, phone connections,
  // self-test); nothing it calls waits for the interpreter.
  std::mutex interpreterLock;
  std::string lastActionKey;                                  // interpreterLock
  std::chrono::system_clock::time_point lastActionAt =        // interpreterLock
      std::chrono::system_clock::time_point::min();
  // Wall clock of the duplicate filter; tests replace it.
  std::function<std::chrono::system_clock::time_point()> wallClock =
      [] { return std::chrono::system_clock::now(); };

  // --- Hub relay -------------------------------------------------------
  HubSettings hub;
  std::mutex agentsLock;
  std::vector<nlohmann::json> lastAgents;  // agentsLock; replaced whole by the agent poll
  std::unique_ptr<dispatch::TimerSource> agentTimer;  // fires on the global queue

  // --- Side channels ---------------------------------------------------
  std::unique_ptr<dispatch::SerialQueue> fwdQueue;  // "zembrad.fwd"
  std::mutex fwdLock;
  std::vector<std::string> fwdBuf;                  // fwdLock: appended by forward, taken by the tick
  std::unique_ptr<dispatch::TimerSource> fwdTimer;  // fires on fwdQueue; never cancelled
  std::unique_ptr<dispatch::SerialQueue> dspQueue;  // "zembrad.dsp.client"
  std::shared_ptr<TcpConnection> dspConn;           // dspQueue only
  // Lines on their way to dspQueue: any interpreter thread appends, one
  // flush job on dspQueue takes them all, so a burst costs one hand-off and
  // one write.
  std::mutex dspOutboxLock;
  std::string dspOutbox;             // dspOutboxLock: lines with their LFs, in call order
  bool dspFlushQueued = false;       // dspOutboxLock: a flush job is on its way
  DropReport dspDrops;               // dspOutboxLock: lines dropped since dropping started
  std::string dspHost = "127.0.0.1";
  int dspPort = 9002;
  std::string phoneHost = "127.0.0.1";
  int phonePort = 9001;
};

// Created on first use and never destroyed: queue threads may still run
// while the process ends.
extern BridgeState& bridge;
