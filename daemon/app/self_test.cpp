#include "app/self_test.h"

#include <chrono>
#include <thread>

#include "app/orderly_stop.h"
#include "interpreter/handle_line.h"
#include "platform/os/process.h"

using namespace std::chrono_literals;

void runSelfTest() {
  std::this_thread::sleep_for(2s);
  for (const char* line : {"G1 CC 1 7 100", "G1 NOTEON 1 36 110", "G1 NOTEOFF 1 36 0", "G1 START",
                           "G1 CLOCK", "G1 CLOCK", "G1 CLOCK", "G1 CLOCK"}) {
    handleLine(line);
  }
  std::this_thread::sleep_for(800ms);
  // Ends as a stopped daemon does: a synth that follows the clock stops too.
  quietenMidiBeforeExit();
  exitProcess(0);
}
