/*
 * No-op side channels: lines are discarded, and the phone listener reports success.
 */
#include "channels/dsp_client.h"
#include "channels/forwarder.h"
#include "channels/phone_listener.h"

void forward(const std::string&) {}
void startForwarder() {}
void forwardToDSP(const std::string&) {}
bool startPhoneListener() { return true; }
