// A fake hub on loopback, a pseudo-terminal as the device and a loopback DSP
// engine, wired into the daemon's state: what the relay writes is read back
// from the device side.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "channels/forwarder.h"
#include "platform/os/serial_port.h"
#include "relay/hub_client.h"
#include "serial/connection.h"
#include "tests/support/fake_dsp_engine.h"
#include "tests/support/fake_hub.h"
#include "tests/support/test_support.h"

namespace testing_support {

class HubAndDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    resetDaemonState();
    hubRelay.hub = HubSettings{};
    hubRelay.hub.port = hub.port();
    // The DSP client reads its address on dspQueue.
    dspLink.dspQueue->sync([port = dspEngine.port()] { dspLink.dspPort = port; });
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort = PortHandle::open(device.path(), PortHandle::Mode::ReadWrite);
    ASSERT_TRUE(deviceWrites.writePort);
  }

  // Leaves the writer and the DSP client idle, so the next test's set-up
  // and log capture race with nothing still running.
  void TearDown() override {
    deviceWrites.serialWriteQueue->sync([] {});
    dspLink.dspQueue->sync([] {
      dspLink.dspConn.reset();
      dspLink.dspPort = 9002;
    });
    dspLink.dspQueue->sync([] {});
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort.reset();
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
  loopback::FakeDspEngine dspEngine;
};

}  // namespace testing_support
