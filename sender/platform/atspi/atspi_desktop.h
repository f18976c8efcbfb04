// What both Linux desktops (X11 and Wayland) share: elements are AT-SPI
// objects, read and changed the same way whatever window system shows them,
// and time is the process's own.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop.h"

namespace desktop::atspi {

class AtspiDesktop : public Desktop {
 public:
  // The application element of `pid` once the trust check found the bus.
  UIElement applicationElement(int32_t pid) override;
  std::optional<AttributeValue> copyAttribute(const UIElement& element,
                                              const std::string& name) override;
  std::vector<std::vector<std::optional<AttributeValue>>> copyAttributes(
      const std::vector<UIElement>& elements, const std::vector<std::string>& names) override;
  bool setAttribute(const UIElement& element, const std::string& name,
                    const AttributeValue& value) override;
  bool sameElement(const UIElement& a, const UIElement& b) override;
  void performAction(const UIElement& element, const std::string& action) override;
  TreeState treeState(const UIElement& app) override;
  std::optional<bool> sessionAccessibilityOn() override;
  std::optional<std::vector<UIElement>> collectByRoles(
      const UIElement& root, const std::vector<std::string>& roles) override;
  void sleepFor(std::chrono::microseconds duration) override;
  std::chrono::steady_clock::time_point now() override;

 protected:
  // Tells the user `why` on stderr, the first time only: one run, one line.
  void explainOnce(const std::string& why);

  bool accessibilityReady_ = false;  // the trust check found the bus answering

 private:
  bool explained_ = false;  // a line went to stderr already
};

}  // namespace desktop::atspi
