// The interpreter: the one entry point for every inbound line, and its
// state.
//
// The interpreter's part of the process-wide state: a record created at
// start-up and never destroyed.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

struct InterpreterState {
  // At most one handleLine runs at a time (serial loop, phone connections,
  // self-test); nothing it calls waits for the interpreter. The clock's
  // timer and tempo (midi/midi_out.h) are guarded by it too.
  std::mutex interpreterLock;
  std::string lastActionKey;                            // interpreterLock
  std::chrono::system_clock::time_point lastActionAt =  // interpreterLock
      std::chrono::system_clock::time_point::min();
  // Wall clock of the duplicate filter; tests replace it.
  std::function<std::chrono::system_clock::time_point()> wallClock = [] {
    return std::chrono::system_clock::now();
  };

  // No action accepted yet. The wall clock stays.
  void reset();
};

extern InterpreterState& interpreter;

// The single entry point for every inbound line (device, phone, self-test).
void handleLine(const std::string& line);
