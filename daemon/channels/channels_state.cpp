#include "channels/channels_state.h"

HubForwarderState& hubForwarder = *new HubForwarderState();
DspLinkState& dspLink = *new DspLinkState();
PhoneControlState& phoneControl = *new PhoneControlState();
