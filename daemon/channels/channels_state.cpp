/*
 * Creates the three side-channel records on the heap, so no destructor runs for them at exit, and
 * returns two of them to their start-up state.
 */
#include "channels/channels_state.h"

HubForwarderState& hubForwarder = *new HubForwarderState();
DspLinkState& dspLink = *new DspLinkState();
PhoneControlState& phoneControl = *new PhoneControlState();

void HubForwarderState::reset() {
  if (!fwdQueue) fwdQueue = std::make_unique<dispatch::SerialQueue>("zembrad.fwd");
  std::lock_guard<std::mutex> guard(fwdLock);
  fwdBuf.clear();
}

void DspLinkState::reset() {
  if (!dspQueue) dspQueue = std::make_unique<dispatch::SerialQueue>("zembrad.dsp.client");
  dspQueue->sync([this] {  // dspConn belongs to its queue
    dspConn.reset();
    dspReach.forget();
  });
  // Locked only after the sync: a queued flush waiting for this lock would otherwise block it
  // forever.
  std::lock_guard<std::mutex> guard(dspOutboxLock);
  dspOutbox.clear();
  dspDrops.clear();
}
