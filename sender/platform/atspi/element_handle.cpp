#include "element_handle.h"

namespace desktop::atspi {

UIElement wrapAccessible(AtspiAccessible* accessible) {
  if (!accessible) return nullptr;
  return std::make_shared<AtspiElement>(accessible);
}

AtspiAccessible* accessibleOf(const UIElement& element) {
  const auto* ours = dynamic_cast<const AtspiElement*>(element.get());
  return ours ? ours->accessible() : nullptr;
}

}  // namespace desktop::atspi
