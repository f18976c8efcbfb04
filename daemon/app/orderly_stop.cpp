#include "app/orderly_stop.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "interpreter/interpreter_state.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "platform/os/serial_port.h"

using namespace std::chrono_literals;

void quietenMidiBeforeExit() {
  const auto started = std::chrono::steady_clock::now();
  // A line being carried out holds the interpreter's lock; it is waited for
  // briefly, never past the tenth of a second an exit may take.
  std::unique_lock<std::mutex> guard(interpreter.interpreterLock, std::try_to_lock);
  for (int i = 0; i < 40 && !guard.owns_lock(); ++i) {
    std::this_thread::sleep_for(1ms);
    if (guard.try_lock()) break;
  }
  if (guard.owns_lock()) {
    stopTransportForExit();
  } else {
    midi::send({0xFC});  // the clock's state cannot be read safely: Stop in any case
  }
  midi::releaseSoundingNotes();
  // Kept until the process ends, so no later line turns a note on again.
  if (guard.owns_lock()) guard.release();
  // A timed MIDI system plays messages a period after they are due; a busy
  // machine may run that period late. The wait ends once they are out.
  std::this_thread::sleep_for(5ms);  // a message sent at once is on its way
  midi::waitUntilPlayed(std::chrono::duration_cast<std::chrono::milliseconds>(started + 95ms -
                                                                               std::chrono::steady_clock::now()));
}

void stopInOrder() {
  quietenMidiBeforeExit();
  PortHandle::letOthersInBeforeExit();
}
