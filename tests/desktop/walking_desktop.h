// A desktop that forwards to another but offers none of its fast paths: the
// sender's logic then walks the tree element by element and reads one
// attribute at a time, as it does on a backend without them. Tests and the
// benchmark hold its answers against the fast ones. Counts attribute reads.
#pragma once

#include "platform/desktop.h"

namespace desktop_tests {

class WalkingDesktop : public desktop::Desktop {
 public:
  explicit WalkingDesktop(desktop::Desktop& inner) : inner_(inner) {}
  long reads = 0;

  bool isProcessTrusted() override { return inner_.isProcessTrusted(); }
  std::vector<int32_t> runningApplications(const std::string& id) override {
    return inner_.runningApplications(id);
  }
  std::optional<std::string> frontmostApplicationId() override {
    return inner_.frontmostApplicationId();
  }
  void activate(int32_t pid) override { inner_.activate(pid); }
  desktop::UIElement applicationElement(int32_t pid) override {
    return inner_.applicationElement(pid);
  }
  std::optional<desktop::AttributeValue> copyAttribute(const desktop::UIElement& element,
                                                       const std::string& name) override {
    ++reads;
    return inner_.copyAttribute(element, name);
  }
  bool sameElement(const desktop::UIElement& a, const desktop::UIElement& b) override {
    return inner_.sameElement(a, b);
  }
  bool setAttribute(const desktop::UIElement& element, const std::string& name,
                    const desktop::AttributeValue& value) override {
    return inner_.setAttribute(element, name, value);
  }
  void performAction(const desktop::UIElement& element, const std::string& action) override {
    inner_.performAction(element, action);
  }
  bool createEventSource() override { return inner_.createEventSource(); }
  bool postKey(int32_t pid, uint16_t code, uint64_t flags, bool down) override {
    return inner_.postKey(pid, code, flags, down);
  }
  bool postMouse(int32_t pid, desktop::MouseEventType type, desktop::Point at) override {
    return inner_.postMouse(pid, type, at);
  }
  std::optional<std::string> pasteboardString() override { return inner_.pasteboardString(); }
  void clearPasteboard() override { inner_.clearPasteboard(); }
  void setPasteboardString(const std::string& text) override { inner_.setPasteboardString(text); }
  void sleepFor(std::chrono::microseconds duration) override { inner_.sleepFor(duration); }
  std::chrono::steady_clock::time_point now() override { return inner_.now(); }

 private:
  desktop::Desktop& inner_;
};

}  // namespace desktop_tests
