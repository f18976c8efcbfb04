// The daemon's diagnostics on standard error: one message per write. Terminal
// controls in a message (peer text) are written as visible escapes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Writes the text followed by LF.
void logLine(std::string_view text);
// Writes each line of the text (lines end in LF) behind the prefix, all in
// one write, so every line says where it comes from and no other message
// falls between them.
void logLinesBehind(std::string_view prefix, std::string_view text);

// Tests capture the log instead of standard error; an empty function
// restores standard error.
void setLogSinkForTests(std::function<void(std::string_view)> sink);
