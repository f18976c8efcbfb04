#include "serial/writer.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/log.h"
#include "platform/os/serial_port.h"
#include "serial/connection.h"
#include "serial/reader.h"

namespace {

// Dashboard lines and the device's relays are logged after they reach the
// device; replies such as "ACT " lines are not.
bool isLoggedDeviceText(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kPrefixes = {"NP ",   "SESS ", "AG ",    "MSG ",
                                                                "PERM ", "NET ",  "DETAIL "};
  for (auto prefix : kPrefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

// Without the debug switch the log says a text's shape, and only when the
// shape of texts of its kind (the dashboard block, the PERM line, each
// relay) changes: nothing of the hub's texts, and no line every poll.
// On serialWriteQueue only.
void logWritten(const std::string& text) {
  if (deviceTextInLog()) {
    logLinesBehind("[to-device] ", text);
    return;
  }
  const std::string_view firstLine = std::string_view(text).substr(0, text.find('\n'));
  std::string shape = deviceTextShape(text);
  std::string& said = deviceWrites.shapeSaid[std::string(deviceLineKind(firstLine))];
  if (shape == said) return;
  said = std::move(shape);
  logLine(deviceTextSummaryLine(text));
}

constexpr DropLines kDeviceTextDropLines = {
    "[zembrad-serial] ⚠️ 设备不收数据，发往设备的文本开始丢弃",
    "[zembrad-serial] 设备恢复接收，共丢弃 ", " 条文本"};

void textDropped() {
  std::optional<std::string> report;
  {
    std::lock_guard<std::mutex> guard(deviceWrites.deviceTextLock);
    report = deviceWrites.deviceTextDrops.dropped(1, kDeviceTextDropLines);
  }
  if (report) logLine(*report);
}

void textWritten(const std::string& text) {
  std::optional<std::string> report;
  {
    std::lock_guard<std::mutex> guard(deviceWrites.deviceTextLock);
    report = deviceWrites.deviceTextDrops.flowing(kDeviceTextDropLines);
  }
  if (report) logLine(*report);
  if (isLoggedDeviceText(text)) logWritten(text);
}

void releaseWaiting(size_t bytes) {
  std::lock_guard<std::mutex> guard(deviceWrites.deviceTextLock);
  deviceWrites.deviceTextWaiting -= bytes;
}

enum class Delivery { written, unfinished, dropped, failed };

// On serialWriteQueue. The rest of an unfinished text goes first; this text
// is started only when that is through, and all within one deadline.
Delivery deliver(const std::shared_ptr<PortHandle>& port, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kDeviceWriteDeadline;
  if (!deviceWrites.unfinishedText.empty()) {
    if (deviceWrites.unfinishedPort.lock() == port) {
      const auto outcome = port->writeUntil(deviceWrites.unfinishedText, deadline);
      deviceWrites.unfinishedText.erase(0, outcome.written);
      releaseWaiting(outcome.written);
      if (outcome.failed) {
        releaseWaiting(deviceWrites.unfinishedText.size());
        deviceWrites.unfinishedText.clear();
        return Delivery::failed;
      }
      if (!deviceWrites.unfinishedText.empty()) return Delivery::dropped;
    } else {
      // Another device: the half text belonged to the one that went away.
      releaseWaiting(deviceWrites.unfinishedText.size());
      deviceWrites.unfinishedText.clear();
    }
    deviceWrites.unfinishedPort.reset();
  }
  const auto outcome = port->writeUntil(text, deadline);
  if (outcome.failed) return Delivery::failed;
  if (outcome.written == text.size()) return Delivery::written;
  if (outcome.written == 0) return Delivery::dropped;
  deviceWrites.unfinishedPort = port;
  deviceWrites.unfinishedText = text.substr(outcome.written);
  return Delivery::unfinished;
}

}  // namespace

void writeSerial(const std::string& text) {
  bool fits = false;
  {
    std::lock_guard<std::mutex> guard(deviceWrites.deviceTextLock);
    fits = text.size() <= kDeviceTextCap - deviceWrites.deviceTextWaiting;
    if (fits) deviceWrites.deviceTextWaiting += text.size();
  }
  if (!fits) {
    textDropped();
    return;
  }
  deviceWrites.serialWriteQueue->async([text] {
    std::shared_ptr<PortHandle> port;
    {
      std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
      port = deviceWrites.writePort;
    }
    if (!port) {  // no device: dropped silently, as nothing waits for a later one
      releaseWaiting(text.size());
      return;
    }
    const Delivery delivery = deliver(port, text);
    switch (delivery) {
      case Delivery::written:
        releaseWaiting(text.size());
        textWritten(text);
        break;
      case Delivery::unfinished:  // the rest stays counted until it is written
        releaseWaiting(text.size() - deviceWrites.unfinishedText.size());
        break;
      case Delivery::dropped:
        releaseWaiting(text.size());
        textDropped();
        break;
      case Delivery::failed:  // the device went away: the reader notices
        releaseWaiting(text.size());
        break;
    }
  });
}

bool deviceTextInLog() {
  const char* value = std::getenv("ZEMBRAD_DEBUG_SERIAL");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

size_t deviceTextWaiting() {
  std::lock_guard<std::mutex> guard(deviceWrites.deviceTextLock);
  return deviceWrites.deviceTextWaiting;
}

void relayToDevice(const std::string& line) { writeSerial(line.substr(3) + '\n'); }

void handleRawCommand(const std::vector<std::string>& pieces) {
  if (pieces.size() < 3) return;  // fewer than two words
  std::string text = pieces[1];
  for (size_t i = 2; i < pieces.size(); ++i) text += ' ' + pieces[i];
  writeSerial(text + '\n');
}
