#pragma once

#include <string>

// Queues text (one or more complete lines, each ending in LF) for the
// device. Returns at once; writes happen on serialWriteQueue in call order.
void writeSerial(const std::string& text);
