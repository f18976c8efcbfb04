// The interpreter's tests run on the daemon's real queues with the
// recording MIDI system as the source "ZembraD".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "core/state.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "platform/midi_recording.h"
#include "tests/support/test_support.h"

class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::resetBridge();
    midi = std::make_shared<RecordingMidiSystem>();
    bridge.midi = midi;
    ASSERT_TRUE(midiInit());
    log.clear();
  }

  void TearDown() override {
    {
      std::lock_guard<std::mutex> guard(bridge.interpreterLock);
      stopClock();
    }
    bridge.sendQueue->sync([] {});  // a last tick under way has landed
    bridge.dspPort = 9002;
    bridge.hub.port = 8765;
  }

  std::shared_ptr<RecordingMidiSystem> midi;
  testing_support::LogCapture log;
};
