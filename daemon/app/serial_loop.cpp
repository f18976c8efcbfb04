#include "app/serial_loop.h"

#include <chrono>
#include <thread>

#include "app/line_routes.h"
#include "serial/connection.h"
#include "serial/discovery.h"
#include "serial/reader.h"
#include "serial/serial_state.h"

using namespace std::chrono_literals;

void serialLoopPass() { serialLoopPass(deliverDeviceLine); }

void serialLoopPass(const std::function<void(const std::string&)>& sink) {
  const auto path = findPort();
  if (!path) {
    portGoneStep();
    std::this_thread::sleep_for(1s);
    return;
  }
  connectionStep(*path);
  if (serialLink.readPort) {
    readStepInto(sink);
  } else {
    std::this_thread::sleep_for(idlePassSleep());
  }
}

void runSerialLoop() {
  for (;;) serialLoopPass();
}
