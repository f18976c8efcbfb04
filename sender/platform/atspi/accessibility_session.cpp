#include "accessibility_session.h"

#include <atspi/atspi.h>

#include <chrono>

#include "accessibility_bus.h"

namespace desktop::atspi {

namespace {

constexpr auto kBusPatience = std::chrono::seconds(2);

}  // namespace

bool accessibilityReady() {
  // The sender is one thread; the answer holds for the run.
  static bool ready = false;
  if (ready) return true;
  if (!accessibilityBusAnswers(kBusPatience)) return false;
  if (atspi_init() > 1) return false;  // 0 = initialised now, 1 = before
  ready = true;
  return true;
}

}  // namespace desktop::atspi
