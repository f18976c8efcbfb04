// The side channels a device line is passed on to: the hub's ingest endpoint
// (the forwarder) and the DSP engine, and their part of the process-wide
// state: records created at start-up and never destroyed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/dispatch/dispatch.h"

class TcpConnection;

struct HubForwarderState {
  std::unique_ptr<dispatch::SerialQueue> fwdQueue;  // "zembrad.fwd"
  std::mutex fwdLock;
  std::vector<std::string> fwdBuf;  // fwdLock: appended by forward, taken by the tick
  std::unique_ptr<dispatch::TimerSource> fwdTimer;  // fires on fwdQueue; never cancelled

  // As start-up leaves it: the queue made once, the buffer empty.
  void reset();
};

struct DspLinkState {
  std::unique_ptr<dispatch::SerialQueue> dspQueue;  // "zembrad.dsp.client"
  std::shared_ptr<TcpConnection> dspConn;           // dspQueue only
  // Lines on their way to dspQueue: any interpreter thread appends, one
  // flush job on dspQueue takes them all, so a burst costs one hand-off and
  // one write.
  std::mutex dspOutboxLock;
  std::string dspOutbox;              // dspOutboxLock: lines with their LFs, in call order
  bool dspFlushQueued = false;        // dspOutboxLock: a flush job is on its way
  DropReport dspDrops;                // dspOutboxLock: lines dropped since dropping started
  std::string dspHost = "127.0.0.1";  // dspQueue only once started
  int dspPort = 9002;                 // dspQueue only once started
  reachability::Watch dspReach;       // dspQueue only: said once per change

  // As start-up leaves it: the queue made once, no connection, nothing
  // waiting or dropped, the engine's state not yet said. The address stays.
  void reset();
};

extern HubForwarderState& hubForwarder;
extern DspLinkState& dspLink;

// The side channels a device line is passed on to: the hub's ingest
// endpoint (the forwarder) and the DSP engine.
// Queues a device line for the hub's ingest endpoint (G1 lines only).
void forward(const std::string& line);
// Starts the forwarder's timer (every 0.15 s on fwdQueue).
void startForwarder();

// Passes a G1 line on to the DSP engine; returns at once.
void forwardToDSP(const std::string& line);
