#include "serial/writer.h"

#include <array>
#include <string_view>

#include "core/log.h"
#include "core/state.h"
#include "platform/os/serial_port.h"

namespace {

// Dashboard lines are logged after they reach the device; replies such as
// "ACT " and "DETAIL" lines are not.
bool isLoggedDeviceText(std::string_view text) {
  static constexpr std::array<std::string_view, 6> prefixes = {"NP ",  "SESS ", "AG ",
                                                               "MSG ", "PERM ", "NET "};
  for (auto prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

void writeSerial(const std::string& text) {
  bridge.serialWriteQueue->async([text] {
    std::shared_ptr<PortHandle> port;
    {
      std::lock_guard<std::mutex> guard(bridge.portsLock);
      port = bridge.currentWritePort ? bridge.currentWritePort : bridge.currentPort;
    }
    if (!port) return;
    if (!port->write(text)) return;
    if (isLoggedDeviceText(text)) logText("[to-device] " + text);
  });
}
