#include "serial/serial_state.h"

SerialLinkState& serialLink = *new SerialLinkState();
DeviceWritesState& deviceWrites = *new DeviceWritesState();
