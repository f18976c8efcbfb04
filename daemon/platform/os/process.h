#pragma once

#include <string>
#include <string_view>

// Process-level services of the daemon.

// A peer that goes away (device, DSP engine, phone, hub) must never kill the
// daemon: broken pipes become write errors instead of SIGPIPE.
void ignoreBrokenPipe();

// SIGINT and SIGTERM end the daemon even when the starter handed them down
// ignored (a shell's background job inherits SIGINT ignored).
void restoreTerminationSignals();

// From here on SIGINT and SIGTERM reach one watcher thread instead of ending
// the process where it stands: it runs `beforeExit` (which must be bounded in
// time) and then ends the process by that same signal, so the exit status is
// the signal's usual one. Call before any other thread starts, so that every
// thread inherits the blocked signals.
void endOnTerminationSignalAfter(void (*beforeExit)());

// Ends the process at once with the status. Standard error is unbuffered and
// standard output is flushed first; no destructors of running queues run.
[[noreturn]] void exitProcess(int status);

// Asks for real-time scheduling and 1 ns timer slack for the calling thread;
// silently does without where the process may not.
void raiseCurrentThreadTimingPriority();

// Starts this program again in this process, with the same arguments and
// environment but `folder` first on the library path. Returns only when it
// cannot, with the reason in `error`. SIGINT and SIGTERM are unblocked
// first, so the new start sees them as the old one was started with.
bool restartWithLibraryFolderFirst(const std::string& folder, std::string& error);

// This process's id, as other processes and the kernel's tables name it.
int currentProcessId();

// Writes the bytes to standard error with one write call (continuing only
// after a partial write), so messages from different threads never interleave.
void writeStderr(std::string_view bytes);

// Writes every byte to the file descriptor, continuing after partial writes
// and interruptions; false on an error.
bool writeAll(int fd, std::string_view bytes);
