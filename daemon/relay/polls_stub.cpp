/*
 * Defines both polls as no-ops, so callers link without contacting the hub.
 */
#include "relay/agents_poll.h"
#include "relay/pending_poll.h"

void pollAgents() {}
void pollPending() {}
