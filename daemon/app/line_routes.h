// Where the lines the daemon receives go. The reader and the phone listener
// take these as their sinks, so neither needs to know the interpreter or the
// forwarder.
#pragma once

#include <string>

// A device line: the interpreter first, then the forwarder.
void deliverDeviceLine(const std::string& line);

// A phone line: the interpreter.
void deliverPhoneLine(const std::string& line);
