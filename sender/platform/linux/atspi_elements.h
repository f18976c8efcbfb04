// Accessibility elements over AT-SPI2: the handle type, the attribute names
// the sender's logic reads and sets, and the Collection fast path.
#pragma once

#include <atspi/atspi.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace desktop::linux_x11 {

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

// The top-level accessible of the application run by this process; null
// when it has none on the accessibility bus.
UIElement applicationOfProcess(int32_t pid);

// "AXRole" of the accessible; none when it does not answer.
std::optional<std::string> axRoleOf(AtspiAccessible* accessible);

std::optional<AttributeValue> readAttribute(AtspiAccessible* accessible,
                                            const std::string& name);
void writeAttribute(AtspiAccessible* accessible, const std::string& name,
                    const AttributeValue& value);
void performNamedAction(AtspiAccessible* accessible, const std::string& action);

// Position, size, title and description of many elements, asked for all at
// once; none when `names` holds another attribute.
using AttributeTable = std::vector<std::vector<std::optional<AttributeValue>>>;
std::optional<AttributeTable> readAttributesTogether(
    const std::vector<AtspiAccessible*>& accessibles, const std::vector<std::string>& names);

// Every element under `root` (root included) whose "AXRole" is in `roles`,
// in the walk's pre-order, from one Collection query and reads of the few
// elements it finds; none when the roles or the application do not allow an
// exact answer that way.
std::optional<std::vector<UIElement>> collectByRolesFast(AtspiAccessible* root,
                                                         const std::vector<std::string>& roles);

}  // namespace desktop::linux_x11
