// Stand-in for builds without a desktop backend: a desktop that never trusts
// this process, so every run ends with NOT_TRUSTED.
#include "platform/desktop.h"

namespace {

class NoDesktop : public desktop::Desktop {
 public:
  bool isProcessTrusted() override { return false; }
  std::string whyRefused() override { return "built without a desktop backend"; }
  std::vector<int32_t> runningApplications(const std::string&) override { return {}; }
  std::optional<std::string> frontmostApplicationId() override { return std::nullopt; }
  void activate(int32_t) override {}
  desktop::UIElement applicationElement(int32_t) override { return nullptr; }
  std::optional<desktop::AttributeValue> copyAttribute(const desktop::UIElement&,
                                                       const std::string&) override {
    return std::nullopt;
  }
  bool setAttribute(const desktop::UIElement&, const std::string&,
                    const desktop::AttributeValue&) override {
    return false;
  }
  void performAction(const desktop::UIElement&, const std::string&) override {}
  bool createEventSource() override { return false; }
  bool postKey(int32_t, uint16_t, uint64_t, bool) override { return false; }
  bool postMouse(int32_t, desktop::MouseEventType, desktop::Point) override { return false; }
  std::optional<std::string> pasteboardString() override { return std::nullopt; }
  void clearPasteboard() override {}
  void setPasteboardString(const std::string&) override {}
  void sleepFor(std::chrono::microseconds) override {}
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::unique_ptr<desktop::Desktop> makeSystemDesktop() { return std::make_unique<NoDesktop>(); }

desktop::AccessibilitySwitch desktop::switchSessionAccessibilityOn() {
  return {AccessibilitySwitch::Result::failed, "built without a desktop backend"};
}
