// The interpreter's tests run on the daemon's real queues with the
// recording MIDI system as the source "ZembraD".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "channels/forwarder.h"
#include "interpreter/handle_line.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "tests/support/fake_dsp_engine.h"
#include "tests/support/midi_recording.h"
#include "tests/support/test_support.h"

class InterpreterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::resetDaemonState();
    midi = std::make_shared<RecordingMidiSystem>();
    midiOut.midi = midi;
    ASSERT_TRUE(midiInit());
    setDspPort(quietDsp().port());
    log.clear();
  }

  void TearDown() override {
    {
      std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
      stopClock();
    }
    midiOut.sendQueue->sync([] {});  // a last tick under way has landed
    dspLink.dspQueue->sync([] {});
  }

  // Lines passed on to the DSP engine land here unless a test listens
  // itself: a connection that never fails reports nothing between tests.
  static loopback::FakeDspEngine& quietDsp() {
    static auto* engine = new loopback::FakeDspEngine;  // lives as long as the process
    return *engine;
  }

  // The DSP client reads its address on dspQueue.
  static void setDspPort(int port) {
    dspLink.dspQueue->sync([port] {
      dspLink.dspPort = port;
      dspLink.dspConn.reset();
    });
  }

  std::shared_ptr<RecordingMidiSystem> midi;
  testing_support::LogCapture log;
};
