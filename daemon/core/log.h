// The daemon's diagnostics on standard error: one message per write. Terminal
// controls in a message (peer text) are written as visible escapes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Writes the text followed by LF.
void logLine(std::string_view text);
// Writes text that already ends with its LF (a block of device lines).
void logText(std::string_view text);

// Tests capture the log instead of standard error; an empty function
// restores standard error.
void setLogSinkForTests(std::function<void(std::string_view)> sink);
