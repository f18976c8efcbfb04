// The side channels' part of the process-wide state (hub forwarder, DSP
// engine, phone control): records created at start-up and never destroyed.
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
  std::vector<std::string> fwdBuf;                  // fwdLock: appended by forward, taken by the tick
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
  std::string dspOutbox;        // dspOutboxLock: lines with their LFs, in call order
  bool dspFlushQueued = false;  // dspOutboxLock: a flush job is on its way
  DropReport dspDrops;          // dspOutboxLock: lines dropped since dropping started
  std::string dspHost = "127.0.0.1";  // dspQueue only once started
  int dspPort = 9002;                 // dspQueue only once started
  reachability::Watch dspReach;       // dspQueue only: said once per change

  // As start-up leaves it: the queue made once, no connection, nothing
  // waiting or dropped, the engine's state not yet said. The address stays.
  void reset();
};

struct PhoneControlState {
  std::string phoneHost = "127.0.0.1";  // set before the listeners start
  int phonePort = 9001;
  // The local socket's folder; empty: $XDG_RUNTIME_DIR/zembrad-serial-midi.
  std::string phoneSocketFolder;
};

extern HubForwarderState& hubForwarder;
extern DspLinkState& dspLink;
extern PhoneControlState& phoneControl;
