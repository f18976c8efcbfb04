#include "serial/connection.h"

#include "core/log.h"
#include "core/state.h"
#include "platform/os/serial_port.h"

void connectionStep(const std::string& path) {
  const bool samePath = path == bridge.lastPort;
  if (samePath && bridge.handle) return;

  auto readWrite = PortHandle::open(path, PortHandle::Mode::ReadWrite);
  if (samePath && !readWrite) return;  // still not there: retry on the next pass, silently

  {
    std::lock_guard<std::mutex> guard(bridge.portsLock);
    if (readWrite) bridge.currentWritePort = PortHandle::open(path, PortHandle::Mode::WriteOnly);
    bridge.currentPort = readWrite;
  }
  bridge.handle = readWrite;
  bridge.lastPort = path;
  if (!bridge.handle) return;
  // A new port starts with an empty buffer: a half line of the device that
  // went away must not be glued to this device's first line.
  bridge.readBuf.clear();
  bridge.readBufOverflowed = false;
  logLine("[zembrad-serial] 已连接 " + path);
}

void portGoneStep() {
  if (!bridge.lastPort.empty()) logLine("串口不在了，等待…");
  bridge.lastPort.clear();
}
