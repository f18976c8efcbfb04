#pragma once

#include <string>

// Passes a G1 line on to the DSP engine; returns at once.
void forwardToDSP(const std::string& line);
