#pragma once

// Process-level services of the daemon.

// A peer that goes away (device, DSP engine, phone, hub) must never kill the
// daemon: broken pipes become write errors instead of SIGPIPE.
void ignoreBrokenPipe();

// Ends the process at once with the status. Standard error is unbuffered and
// standard output is flushed first; no destructors of running queues run.
[[noreturn]] void exitProcess(int status);

// Asks for real-time scheduling and 1 ns timer slack for the calling thread;
// silently does without where the process may not.
void raiseCurrentThreadTimingPriority();
