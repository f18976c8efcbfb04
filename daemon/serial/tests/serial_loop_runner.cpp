// The daemon's serial loop alone, for tests that run it as another user
// (through setpriv) where the full daemon would need a MIDI system: the lines
// it reads go to standard output, one per line, its messages to standard
// error. SIGTERM ends it as it ends the daemon, opening the port to others
// again first.
#include <cstdio>

#include "app/startup.h"
#include "platform/os/process.h"
#include "platform/os/serial_port.h"
#include "tests/support/test_support.h"

int main() {
  ignoreBrokenPipe();
  restoreTerminationSignals();
  endOnTerminationSignalAfter(PortHandle::letOthersInBeforeExit);  // before any other thread starts
  testing_support::resetDaemonState();
  for (;;) {
    serialLoopPass([](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
  }
}
