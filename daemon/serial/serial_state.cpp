/*
 * Creates the two shared link records and puts them back to their starting state.
 */
#include "serial/serial_state.h"

SerialLinkState& serialLink = *new SerialLinkState();
DeviceWritesState& deviceWrites = *new DeviceWritesState();

void SerialLinkState::reset() {
  // Moved out first, since the assignment overwrites every field.
  std::string directory = std::move(deviceDirectory);
  *this = SerialLinkState();
  deviceDirectory = std::move(directory);
}

void DeviceWritesState::reset() {
  if (!serialWriteQueue)
    serialWriteQueue = std::make_unique<dispatch::SerialQueue>("zembrad.serial.write");
  {
    // Dropped before the sync below, so later jobs find no port.
    std::lock_guard<std::mutex> guard(writePortLock);
    writePort.reset();
  }
  serialWriteQueue->sync([this] {  // the unfinished text belongs to the queue
    unfinishedPort.reset();
    unfinishedText.clear();
    shapeSaid.clear();
  });
}
