// A desktop held in memory, for tests and benchmarks: element trees with
// attributes, simulated applications that react to requests and synthetic
// input, a pasteboard, and a virtual clock that only sleeps move. Every
// request and event that reaches an application is logged with its time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace memory {

using desktop::AttributeValue;

// One element of a tree. Attributes other than "AXChildren" live in the map.
struct Element : desktop::ElementRef {
  int32_t pid = 0;  // owning application; 0 for a tree without one
  std::map<std::string, AttributeValue> attributes;
  std::vector<std::shared_ptr<Element>> children;
};
using ElementPtr = std::shared_ptr<Element>;

ElementPtr makeElement(const std::string& role,
                       std::map<std::string, AttributeValue> attributes = {});
// Appends `child` to `parent` and returns it.
ElementPtr addChild(const ElementPtr& parent, ElementPtr child);
void setFrame(Element& element, double x, double y, double width, double height);

// What a simulated application does with what is sent to it.
class SimulatedApp {
 public:
  virtual ~SimulatedApp() = default;
  virtual ElementPtr root() = 0;
  // A quit application answers no reads and takes no events.
  virtual bool running() const { return true; }
  // One off the accessibility bus has windows but no application element.
  virtual bool onAccessibilityBus() const { return true; }
  // It was just listed among the running applications.
  virtual void listed() {}
  virtual void activate(unsigned /*options*/) {}
  // False when the element refuses the value.
  virtual bool setAttribute(Element& element, const std::string& name,
                            const AttributeValue& value) {
    element.attributes[name] = value;
    return true;
  }
  virtual void performAction(Element& /*element*/, const std::string& /*action*/) {}
  virtual void key(uint16_t /*code*/, uint64_t /*flags*/, bool /*down*/) {}
  virtual void mouse(desktop::MouseEventType /*type*/, desktop::Point /*at*/) {}
};

class MemoryDesktop : public desktop::Desktop {
 public:
  struct Event {
    int64_t ms;  // virtual time since the desktop was made
    std::string what;
    bool operator==(const Event&) const = default;
  };

  // Switches of the desktop itself.
  bool trusted = true;
  bool eventSourceFails = false;
  bool keyEventsFail = false;
  // One key event that is refused (not delivered), e.g. a release that finds
  // the target no longer in front.
  struct KeyEvent {
    uint16_t code;
    bool down;
  };
  std::optional<KeyEvent> refusedKey;
  bool mouseEventsFail = false;
  // Offer collectByRoles (answered by the same walk the sender would do).
  bool offersCollection = false;

  std::optional<std::string> frontmost;
  std::optional<bool> sessionAccessibility = false;  // the session's switch, as read
  std::optional<std::string> pasteboard;

  // What happened.
  std::vector<Event> events;  // activation, actions, attribute sets, keys, mouse
  std::vector<int64_t>
      treeRequests;  // times of "AXEnhancedUserInterface"/"AXManualAccessibility" sets
  bool trustPrompted = false;
  int beforeExitCalls = 0;
  size_t attributeReads = 0;

  // `app` must outlive the desktop's use.
  void addApp(const std::string& id, int32_t pid, SimulatedApp* app);
  // Runs `action` once the virtual clock reaches now + delay.
  void after(std::chrono::milliseconds delay, std::function<void()> action);
  int64_t elapsedMs() const;
  void log(const std::string& what);

  bool isProcessTrusted() override;
  std::vector<int32_t> runningApplications(const std::string& appId) override;
  std::string whyRefused() override;
  std::optional<std::string> frontmostApplicationId() override;
  void activate(int32_t pid) override;
  desktop::UIElement applicationElement(int32_t pid) override;
  desktop::TreeState treeState(const desktop::UIElement& app) override;
  std::optional<bool> sessionAccessibilityOn() override { return sessionAccessibility; }
  std::optional<AttributeValue> copyAttribute(const desktop::UIElement& element,
                                              const std::string& name) override;
  bool setAttribute(const desktop::UIElement& element, const std::string& name,
                    const AttributeValue& value) override;
  void performAction(const desktop::UIElement& element, const std::string& action) override;
  std::optional<std::vector<desktop::UIElement>> collectByRoles(
      const desktop::UIElement& root, const std::vector<std::string>& roles) override;
  bool createEventSource() override;
  bool postKey(int32_t pid, uint16_t keyCode, uint64_t flags, bool down) override;
  bool postMouse(int32_t pid, desktop::MouseEventType type, desktop::Point at) override;
  std::optional<std::string> pasteboardString() override;
  void clearPasteboard() override;
  void setPasteboardString(const std::string& text) override;
  void sleepFor(std::chrono::microseconds duration) override;
  std::chrono::steady_clock::time_point now() override;
  void beforeExit() override;

 private:
  std::string refusal_;       // what whyRefused says
  bool eventSource_ = false;  // createEventSource succeeded
  struct RunningApp {
    std::string id;
    int32_t pid;
    SimulatedApp* app;
  };
  SimulatedApp* appOf(int32_t pid);

  std::vector<RunningApp> apps_;
  std::chrono::microseconds clock_{0};
  std::multimap<std::chrono::microseconds, std::function<void()>> scheduled_;
};

// "cmd-V", "Return", "key 12": how the log names a key press.
std::string keyName(uint16_t code, uint64_t flags);

}  // namespace memory
