// The handle the desktop interface gives out for an AT-SPI object.
#pragma once

#include <atspi/atspi.h>

#include "platform/desktop.h"

namespace desktop::atspi {

class AtspiElement : public ElementRef {
 public:
  // Takes over one reference.
  explicit AtspiElement(AtspiAccessible* accessible) : accessible_(accessible) {}
  ~AtspiElement() override { g_object_unref(accessible_); }
  AtspiElement(const AtspiElement&) = delete;
  AtspiElement& operator=(const AtspiElement&) = delete;
  AtspiAccessible* accessible() const { return accessible_; }

 private:
  AtspiAccessible* accessible_;
};

// A handle on the accessible (takes over the reference); null stays null.
UIElement wrapAccessible(AtspiAccessible* accessible);
// The accessible behind a handle of ours, or null.
AtspiAccessible* accessibleOf(const UIElement& element);

}  // namespace desktop::atspi
