#include "interpreter/interpreter_state.h"

InterpreterState& interpreter = *new InterpreterState();

void InterpreterState::reset() {
  lastActionKey.clear();
  lastActionAt = std::chrono::system_clock::time_point::min();
}
