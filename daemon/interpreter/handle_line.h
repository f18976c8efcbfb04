#pragma once

#include <string>

// The single entry point for every inbound line (device, phone, self-test).
void handleLine(const std::string& line);
