/*
 * Turns bus addresses into shared element handles and back; an empty address or a foreign handle
 * yields nothing instead of failing.
 */
#include "element_handle.h"

namespace desktop::atspi {

UIElement wrapAddress(ObjectAddress address) {
  if (address.empty()) return nullptr;
  return std::make_shared<AtspiElement>(std::move(address));
}

std::optional<ObjectAddress> addressOf(const UIElement& element) {
  const auto* ours = dynamic_cast<const AtspiElement*>(element.get());
  if (!ours) return std::nullopt;
  return ours->address();
}

}  // namespace desktop::atspi
