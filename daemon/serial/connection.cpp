#include "serial/connection.h"

#include <algorithm>

#include "core/log.h"
#include "platform/os/serial_port.h"
#include "serial/serial_state.h"

using namespace std::chrono_literals;

namespace {

constexpr auto shortConnection = 1s;
constexpr auto longestReopenWait = 30s;

// A port that is there but cannot be opened for want of a descriptor is
// tried again on every pass like a missing one; said once when it starts.
void noteOutOfDescriptors(const std::string& path, bool outOfDescriptors) {
  if (outOfDescriptors && !serialLink.portOpenStarved) {
    logLine("[zembrad-serial] ⚠️ 无法打开 " + path + "：文件描述符已用尽，稍后重试");
  }
  serialLink.portOpenStarved = outOfDescriptors;
}

}  // namespace

std::chrono::seconds nextReopenWait(std::chrono::seconds previous,
                                    std::chrono::steady_clock::duration lasted) {
  if (lasted >= shortConnection) return 0s;
  if (previous < 1s) return 1s;
  return std::min<std::chrono::seconds>(previous * 2, longestReopenWait);
}

void connectionEnded() {
  const auto now = std::chrono::steady_clock::now();
  serialLink.reopenWait = nextReopenWait(serialLink.reopenWait, now - serialLink.portOpenedAt);
  serialLink.reopenNotBefore = now + serialLink.reopenWait;
}

std::chrono::steady_clock::duration idlePassSleep() {
  const auto left = serialLink.reopenNotBefore - std::chrono::steady_clock::now();
  if (left <= 0s || left >= 1s) return 1s;
  return left;
}

void connectionStep(const std::string& path) {
  const bool samePath = path == serialLink.lastPort;
  if (samePath && serialLink.readPort) return;
  // A path whose connections end at once (a wedged device, /dev/null) would
  // otherwise be reopened, and announced, twice a second for ever.
  if (samePath && std::chrono::steady_clock::now() < serialLink.reopenNotBefore) return;

  bool outOfDescriptors = false;
  auto readWrite = PortHandle::open(path, PortHandle::Mode::ReadWrite, &outOfDescriptors);
  noteOutOfDescriptors(path, outOfDescriptors);
  if (samePath && !readWrite) return;  // still not there: retry on the next pass, silently

  // The writer prefers a write-only handle of its own; without one it
  // shares the read-write handle.
  std::shared_ptr<PortHandle> writeOnly;
  if (readWrite) writeOnly = PortHandle::open(path, PortHandle::Mode::WriteOnly);
  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort = writeOnly ? writeOnly : readWrite;
  }
  serialLink.readPort = readWrite;
  serialLink.lastPort = path;
  if (!serialLink.readPort) return;
  serialLink.portOpenedAt = std::chrono::steady_clock::now();
  if (!samePath) serialLink.reopenWait = 0s;  // another device: its own history
  // A new port starts with an empty buffer: a half line of the device that
  // went away must not be glued to this device's first line.
  serialLink.readBuf.clear();
  serialLink.readBufOverflowed = false;
  logLine("[zembrad-serial] 已连接 " + path);
}

void portGoneStep() {
  if (!serialLink.lastPort.empty()) logLine("串口不在了，等待…");
  serialLink.lastPort.clear();
}
