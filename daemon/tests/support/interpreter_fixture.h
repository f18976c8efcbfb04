// The interpreter's tests run on the daemon's real queues with the
// recording MIDI system as the source "ZembraD".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "core/state.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "tests/support/loopback_engine.h"
#include "tests/support/midi_recording.h"
#include "tests/support/test_support.h"

class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::resetBridge();
    midi = std::make_shared<RecordingMidiSystem>();
    bridge.midi = midi;
    ASSERT_TRUE(midiInit());
    setDspPort(quietDsp().port());
    log.clear();
  }

  void TearDown() override {
    {
      std::lock_guard<std::mutex> guard(bridge.interpreterLock);
      stopClock();
    }
    bridge.sendQueue->sync([] {});  // a last tick under way has landed
    bridge.dspQueue->sync([] {});
  }

  // Lines passed on to the DSP engine land here unless a test listens
  // itself: a connection that never fails reports nothing between tests.
  static LoopbackEngine& quietDsp() {
    static auto* engine = new LoopbackEngine;  // lives as long as the process
    return *engine;
  }

  // The DSP client reads its address on dspQueue.
  static void setDspPort(int port) {
    bridge.dspQueue->sync([port] {
      bridge.dspPort = port;
      bridge.dspConn.reset();
    });
  }

  std::shared_ptr<RecordingMidiSystem> midi;
  testing_support::LogCapture log;
};
