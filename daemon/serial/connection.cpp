#include "serial/connection.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "platform/os/process.h"
#include "platform/os/serial_port.h"

SerialLinkState& serialLink = *new SerialLinkState();
DeviceWritesState& deviceWrites = *new DeviceWritesState();

void SerialLinkState::reset() {
  std::string directory = std::move(deviceDirectory);
  *this = SerialLinkState();
  deviceDirectory = std::move(directory);
}

void DeviceWritesState::reset() {
  if (!serialWriteQueue)
    serialWriteQueue = std::make_unique<dispatch::SerialQueue>("zembrad.serial.write");
  {
    std::lock_guard<std::mutex> guard(writePortLock);
    writePort.reset();
  }
  serialWriteQueue->sync([this] {  // the unfinished text belongs to the queue
    unfinishedPort.reset();
    unfinishedText.clear();
    shapeSaid.clear();
  });
}

std::optional<std::string> findPortIn(const std::string& directory) {
  const char* configured = std::getenv("ZEMBRAD_PORT");
  if (configured != nullptr && configured[0] != '\0') return std::string(configured);

  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("cu.usbmodem")) names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;  // a listing error counts as an empty directory
  return directory + "/" + *std::min_element(names.begin(), names.end());
}

std::optional<std::string> findPort() { return findPortIn(serialLink.deviceDirectory); }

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

std::string holderText(const PortHandle::OpenFailure& failure) {
  if (failure.holderPid <= 0) return "";
  std::string holder = "进程 " + std::to_string(failure.holderPid);
  if (!failure.holderName.empty()) holder += "（" + failure.holderName + "）";
  return holder;
}

// Another reader has the port (a second daemon, a terminal program): it is
// waited for, and opened as soon as it is let go.
std::string takenLine(const std::string& path, const PortHandle::OpenFailure& failure) {
  const std::string holder = holderText(failure);
  if (failure.lockHeld) {
    return "[zembrad-serial] ⚠️ 串口 " + path + " 已被" +
           (holder.empty() ? "另一个进程" : holder) + "占用，等它释放后再打开…";
  }
  // Open for one process alone: a program that opened it so, or a daemon
  // that was killed while another process kept the device open (the flag
  // stays until the last one closes it).
  return "[zembrad-serial] ⚠️ 串口 " + path + " 只许一个进程打开，正被" +
         (holder.empty() ? "另一个进程（也许是别的用户的）" : holder) +
         "打开着，等它关闭后再打开…（结束那个程序，或拔下设备再插上）";
}

std::string foreignOwnerLine(const std::string& path, const PortHandle::OpenFailure& failure) {
  const std::string owner = failure.ownerName.empty() ? "uid " + std::to_string(failure.ownerUid)
                                                      : failure.ownerName + "（uid " +
                                                            std::to_string(failure.ownerUid) + "）";
  return "[zembrad-serial] ⚠️ 无法打开 " + path + "：这是用户 " + owner +
         (failure.ownerName.empty() ? " " : "") +
         "的终端，不是 root 或本用户的（不读也不写其他用户的终端）";
}

std::string openFailureLine(const std::string& path, const PortHandle::OpenFailure& failure) {
  if (failure.taken) return takenLine(path, failure);
  if (failure.foreignOwner) return foreignOwnerLine(path, failure);
  // A port that was open and now fails (gone, or its node not yet cleaned
  // up): the device went away.
  if (serialLink.lastPortWasOpen && !failure.notADevice) {
    return "[zembrad-serial] ⚠️ 串口 " + path + " 不在了（设备已拔出？），等待它回来…";
  }
  std::string line = "[zembrad-serial] ⚠️ 无法打开 " + path + "：" + failure.reason;
  if (failure.notADevice) return line + "（只打开串口设备，不写入其他文件）";
  return line + accessAdvice(failure.accessGroup);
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

bool isSerialGroup(std::string_view group) {
  for (const std::string_view serial : kSerialGroups) {
    if (group == serial) return true;
  }
  return false;
}

std::string accessAdvice(std::string_view group) {
  if (!isSerialGroup(group)) return "";
  const std::string name(group);
  return "（组 " + name + " 的成员可以打开它：sudo adduser $USER " + name + "，然后重新登录）";
}

std::chrono::seconds nextReopenWait(std::chrono::seconds previous,
                                    std::chrono::steady_clock::duration lasted,
                                    bool deliveredLine) {
  if (lasted >= kShortConnection || deliveredLine) return 0s;
  if (previous < 1s) return 1s;
  return std::min<std::chrono::seconds>(previous * 2, kLongestReopenWait);
}

void connectionEnded() {
  const auto now = std::chrono::steady_clock::now();
  serialLink.reopenWait = nextReopenWait(serialLink.reopenWait, now - serialLink.portOpenedAt,
                                         serialLink.portDeliveredLine);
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
  // Our own two handles are open: nobody else opens the device from now on.
  if (readWrite) readWrite->keepOthersOut();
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
            " 中没有 cu.usbmodem*。安装 udev 规则 70-zembrad-usbmodem.rules（packaging/ "
            "中，软件包已带）为 USB "
            "CDC-ACM 设备建立这个名字，或者设置 ZEMBRAD_PORT=/dev/ttyACM0");
    serialLink.noPortSaid = true;
  }
  serialLink.lastPort.clear();
  serialLink.lastPortWasOpen = false;
  serialLink.openFailureSaid.clear();
}
