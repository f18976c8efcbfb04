#include "relay/relay_state.h"

HubRelayState& hubRelay = *new HubRelayState();
