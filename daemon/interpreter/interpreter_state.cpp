#include "interpreter/interpreter_state.h"

InterpreterState& interpreter = *new InterpreterState();
