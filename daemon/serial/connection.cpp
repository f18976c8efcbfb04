#include "serial/connection.h"

#include <algorithm>

#include "core/log.h"
#include "platform/os/process.h"
#include "platform/os/serial_port.h"
#include "serial/serial_state.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kShortConnection = 1s;
constexpr auto kLongestReopenWait = 30s;

// A port that is there but cannot be opened for want of a descriptor is
// tried again on every pass like a missing one; said once when it starts.
void noteOutOfDescriptors(const std::string& path, bool outOfDescriptors) {
  if (outOfDescriptors && !serialLink.portOpenStarved) {
    logLine("[zembrad-serial] ⚠️ 无法打开 " + path + "：文件描述符已用尽，稍后重试");
  }
  serialLink.portOpenStarved = outOfDescriptors;
}

// Another reader has the port (a second daemon, a terminal program): it is
// waited for, and opened as soon as it is let go.
std::string takenLine(const std::string& path, const PortHandle::OpenFailure& failure) {
  std::string holder = "另一个进程";
  if (failure.holderPid > 0) {
    holder = "进程 " + std::to_string(failure.holderPid);
    if (!failure.holderName.empty()) holder += "（" + failure.holderName + "）";
  }
  return "[zembrad-serial] ⚠️ 串口 " + path + " 已被" + holder + "占用，等它释放后再打开…";
}

std::string openFailureLine(const std::string& path, const PortHandle::OpenFailure& failure) {
  if (failure.taken) return takenLine(path, failure);
  // A port that was open and now fails (gone, or its node not yet cleaned
  // up): the device went away.
  if (serialLink.lastPortWasOpen && !failure.notADevice) {
    return "[zembrad-serial] ⚠️ 串口 " + path + " 不在了（设备已拔出？），等待它回来…";
  }
  std::string line = "[zembrad-serial] ⚠️ 无法打开 " + path + "：" + failure.reason;
  if (failure.notADevice) return line + "（只打开串口设备，不写入其他文件）";
  if (!failure.accessGroup.empty() && failure.accessGroup != "root") {
    return line + "（组 " + failure.accessGroup + " 的成员可以打开它：sudo adduser $USER " +
           failure.accessGroup + "，然后重新登录）";
  }
  return line;
}

// A path that keeps failing is tried on every pass: its reason is said once,
// and again only when it changes.
void noteOpenFailure(const std::string& path, const PortHandle::OpenFailure& failure) {
  if (failure.outOfDescriptors) return;  // said by noteOutOfDescriptors
  // Our own last handle of a lost connection, still in the writer's hands
  // for a moment: no stranger, nothing to say.
  if (failure.taken && failure.holderPid == currentProcessId()) return;
  const std::string line = openFailureLine(path, failure);
  if (line == serialLink.openFailureSaid) return;
  serialLink.openFailureSaid = line;
  logLine(line);
}

}  // namespace

std::chrono::seconds nextReopenWait(std::chrono::seconds previous,
                                    std::chrono::steady_clock::duration lasted, bool deliveredLine) {
  if (lasted >= kShortConnection || deliveredLine) return 0s;
  if (previous < 1s) return 1s;
  return std::min<std::chrono::seconds>(previous * 2, kLongestReopenWait);
}

void connectionEnded() {
  const auto now = std::chrono::steady_clock::now();
  serialLink.reopenWait =
      nextReopenWait(serialLink.reopenWait, now - serialLink.portOpenedAt, serialLink.portDeliveredLine);
  serialLink.reopenNotBefore = now + serialLink.reopenWait;
}

std::chrono::steady_clock::duration idlePassSleep() {
  const auto left = serialLink.reopenNotBefore - std::chrono::steady_clock::now();
  if (left <= 0s || left >= 1s) return 1s;
  return left;
}

void connectionStep(const std::string& path) {
  serialLink.noPortSaid = false;
  const bool samePath = path == serialLink.lastPort;
  if (samePath && serialLink.readPort) return;
  // A path whose connections end at once (a wedged device, /dev/null) would
  // otherwise be reopened, and announced, twice a second for ever.
  if (samePath && std::chrono::steady_clock::now() < serialLink.reopenNotBefore) return;

  if (!samePath) {
    serialLink.lastPortWasOpen = false;
    serialLink.openFailureSaid.clear();
  }
  PortHandle::OpenFailure failure;
  auto readWrite = PortHandle::open(path, PortHandle::Mode::ReadWrite, &failure);
  noteOutOfDescriptors(path, failure.outOfDescriptors);
  if (!readWrite) noteOpenFailure(path, failure);
  if (samePath && !readWrite) return;  // still not there: retry on the next pass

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
  serialLink.portDeliveredLine = false;
  serialLink.lastPortWasOpen = true;
  serialLink.openFailureSaid.clear();
  if (!samePath) serialLink.reopenWait = 0s;  // another device: its own history
  // A new port starts with an empty buffer: a half line of the device that
  // went away must not be glued to this device's first line.
  serialLink.readBuf.clear();
  serialLink.readBufOverflowed = false;
  logLine("[zembrad-serial] 已连接 " + path);
}

void portGoneStep() {
  if (!serialLink.lastPort.empty()) logLine("串口不在了，等待…");
  // A daemon that finds nothing says what it looks for and how to point it
  // at a device, once each time it starts looking.
  if (!serialLink.noPortSaid) {
    logLine("[zembrad-serial] 等待串口：" + serialLink.deviceDirectory +
            " 中没有 cu.usbmodem*。安装 udev 规则 70-zembrad-usbmodem.rules（packaging/ 中，软件包已带）为 USB "
            "CDC-ACM 设备建立这个名字，或者设置 ZEMBRAD_PORT=/dev/ttyACM0");
    serialLink.noPortSaid = true;
  }
  serialLink.lastPort.clear();
  serialLink.lastPortWasOpen = false;
  serialLink.openFailureSaid.clear();
}
