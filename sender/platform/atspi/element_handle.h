// The handle the desktop interface gives out for an AT-SPI object: its
// address on the accessibility bus, reached over this process's connection.
#pragma once

#include <optional>

#include "object_address.h"
#include "platform/desktop.h"

namespace desktop::atspi {

class AtspiElement : public ElementRef {
 public:
  explicit AtspiElement(ObjectAddress address) : address_(std::move(address)) {}
  const ObjectAddress& address() const { return address_; }

 private:
  ObjectAddress address_;
};

// A handle on the object; an empty address gives null.
UIElement wrapAddress(ObjectAddress address);
// The address behind a handle of ours; none for null or another kind.
std::optional<ObjectAddress> addressOf(const UIElement& element);

}  // namespace desktop::atspi
