#include "accessibility_session.h"

#include <atspi/atspi.h>

#include <chrono>

#include "accessibility_bus.h"

namespace desktop::atspi {

namespace {

constexpr auto kBusPatience = std::chrono::seconds(2);

std::string refusal;  // why the last check said no

}  // namespace

bool accessibilityReady() {
  // The sender is one thread; the answer holds for the run.
  static bool ready = false;
  if (ready) return true;
  if (!accessibilityBusAnswers(kBusPatience)) {
    refusal = "no accessibility bus answers (a desktop session with at-spi2-core running is needed)";
    return false;
  }
  if (atspi_init() > 1) {  // 0 = initialised now, 1 = before
    refusal = "accessibility is off: the AT-SPI library could not start";
    return false;
  }
  refusal.clear();
  ready = true;
  return true;
}

std::string accessibilityRefusal() { return refusal; }

}  // namespace desktop::atspi
