#pragma once

// One pass of the serial loop: discovery, connection, then one read (or a
// pause when no port is readable).
void serialLoopPass();

// The main thread's loop: passes forever.
[[noreturn]] void runSerialLoop();
