#pragma once

#include <functional>
#include <string>

// One pass of the serial loop: discovery, connection, then one read (or a
// pause when no port is readable).
void serialLoopPass();
// The same with the lines going to `sink` instead of handleLine and forward.
void serialLoopPass(const std::function<void(const std::string&)>& sink);

// The main thread's loop: passes forever.
[[noreturn]] void runSerialLoop();
