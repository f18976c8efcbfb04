// A fake hub on loopback, a pseudo-terminal as the device and a loopback DSP
// engine, wired into the daemon's state: what the relay writes is read back
// from the device side.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "core/state.h"
#include "platform/os/serial_port.h"
#include "tests/support/fake_hub.h"
#include "tests/support/loopback_engine.h"
#include "tests/support/test_support.h"

namespace testing_support {

class HubAndDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    resetBridge();
    bridge.hub = HubSettings{};
    bridge.hub.port = hub.port();
    // The DSP client reads its address on dspQueue.
    bridge.dspQueue->sync([port = dspEngine.port()] { bridge.dspPort = port; });
    std::lock_guard<std::mutex> guard(bridge.portsLock);
    bridge.currentPort = PortHandle::open(device.path(), PortHandle::Mode::ReadWrite);
    ASSERT_TRUE(bridge.currentPort);
  }

  // Leaves the writer and the DSP client idle, so the next test's set-up
  // and log capture race with nothing still running.
  void TearDown() override {
    bridge.serialWriteQueue->sync([] {});
    bridge.dspQueue->sync([] {
      bridge.dspConn.reset();
      bridge.dspPort = 9002;
    });
    bridge.dspQueue->sync([] {});
    std::lock_guard<std::mutex> guard(bridge.portsLock);
    bridge.currentPort.reset();
  }

  // Reads the device until the expected text has arrived (or the time is up)
  // and returns everything read.
  std::string deviceReceives(const std::string& expected,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    return device.receive(timeout, expected);
  }

  // Everything the device gets within a short quiet spell.
  std::string deviceTail(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
    return device.receive(quiet);
  }

  FakeHub hub;
  PseudoTerminal device;
  LoopbackEngine dspEngine;
};

}  // namespace testing_support
