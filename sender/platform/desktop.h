// The sender's window onto the desktop: accessibility, synthetic input, the
// pasteboard, time. The sender's logic speaks only to this interface; each
// backend translates the names and values below to its platform. The
// backends: AT-SPI2 for the elements on every Linux session, with X11 (EWMH
// windows, XTest keys, the CLIPBOARD selection) on an X11 session or for an
// XWayland target; on Wayland, keys and activation through the sender's
// GNOME Shell extension where it answers, else keys through the desktop's
// RemoteDesktop portal and activation through KWin's script on Plasma or the
// toolkits' own focus request, the pasteboard through wl-paste/wl-copy; the
// chooser picks X11 or Wayland per target. Builds without a desktop answer
// NOT_TRUSTED; the tests drive an in-memory desktop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace desktop {

// An opaque, reference-counted handle on one accessibility object of another
// process. Backends derive their own element type from it.
class ElementRef {
 public:
  virtual ~ElementRef() = default;
};
using UIElement = std::shared_ptr<ElementRef>;

struct Point {
  double x = 0;
  double y = 0;
};
struct Size {
  double width = 0;
  double height = 0;
};

// Value of one attribute read by its platform name: "AXRole", "AXDescription",
// "AXTitle", "AXValue" are strings, "AXFocused" is a boolean, "AXChildren" a
// list of elements, "AXPosition" a point, "AXSize" a size. For rich text:
// "AXEmbeddedObjects", the elements that the embedded-object characters
// (U+FFFC) of "AXValue" stand for, in their order (none when the element
// does not link them); "AXDisplay", how the page lays the element out (its
// CSS display: "block", "inline", ...); "AXTag", its markup's tag, which
// names generated content ("::before"). "AXParent" is a list of one element:
// the one that lists this element among its children.
using AttributeValue = std::variant<std::string, bool, Point, Size, std::vector<UIElement>>;

enum class MouseEventType : int { LeftDown = 1, LeftUp = 2 };

// What an application shows of its accessibility tree.
enum class TreeState {
  shown,     // at least one of its windows has content
  notOnBus,  // it has a window, but no application element answers for it
  empty,     // it is there, but its windows are empty: it never built its tree
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // May this process use the accessibility interface?
  virtual bool isProcessTrusted() = 0;

  // Running applications with this application identifier: their process
  // ids, the first listed first.
  virtual std::vector<int32_t> runningApplications(const std::string& appId) = 0;

  // The backend that speaks for the target the last runningApplications
  // found; this one, except on a session where two backends share the
  // targets (a Wayland session with XWayland), whose chooser picks once.
  virtual Desktop& targetDesktop() { return *this; }

  // Why the last isProcessTrusted or runningApplications said no, in one
  // line for the user (no display, no accessibility bus, the names looked
  // for); "" when there is nothing to add.
  virtual std::string whyRefused() { return ""; }

  // Identifier of the frontmost application, or none (no frontmost
  // application, or one without an identifier).
  virtual std::optional<std::string> frontmostApplicationId() = 0;

  // Asks the application to bring its windows to the front, whichever
  // application is in front now. A request: no result.
  virtual void activate(int32_t pid) = 0;

  // The application's top-level element.
  virtual UIElement applicationElement(int32_t pid) = 0;

  // What the application of `app` (null when applicationElement gave none)
  // shows of its tree, for the user when no composer is found.
  virtual TreeState treeState(const UIElement& app) {
    return app ? TreeState::shown : TreeState::notOnBus;
  }
  // Whether this session has accessibility switched on, which applications
  // read when they start; none when the desktop does not say.
  virtual std::optional<bool> sessionAccessibilityOn() { return std::nullopt; }

  // One attribute read; none when the element has no such attribute or does
  // not answer.
  virtual std::optional<AttributeValue> copyAttribute(const UIElement& element,
                                                      const std::string& name) = 0;
  // Several attributes of several elements: result[i][j] is attribute
  // names[j] of elements[i], as copyAttribute would answer it. A backend that
  // can ask for them all at once overrides this; the rest read one by one.
  virtual std::vector<std::vector<std::optional<AttributeValue>>> copyAttributes(
      const std::vector<UIElement>& elements, const std::vector<std::string>& names) {
    std::vector<std::vector<std::optional<AttributeValue>>> table;
    for (const UIElement& element : elements) {
      auto& row = table.emplace_back();
      for (const std::string& name : names) row.push_back(copyAttribute(element, name));
    }
    return table;
  }
  // Whether two handles stand for the same element, however each was reached.
  virtual bool sameElement(const UIElement& a, const UIElement& b) { return a == b; }

  // Requests. "AXEnhancedUserInterface" or "AXManualAccessibility" set to
  // true on an application element asks the application to expose its whole
  // tree. False when the element has no way to take the value or refused it
  // (an "AXValue" on an element that offers no text to set); true when it
  // was asked, whatever it does with it.
  virtual bool setAttribute(const UIElement& element, const std::string& name,
                            const AttributeValue& value) = 0;
  virtual void performAction(const UIElement& element, const std::string& action) = 0;

  // Optional fast path: every element under `root` (root included) whose
  // "AXRole" is one of `roles`, in depth-first pre-order, exactly as a walk
  // over "AXRole"/"AXChildren" would collect them. None when the backend has
  // no faster way than the walk.
  virtual std::optional<std::vector<UIElement>> collectByRoles(
      const UIElement& /*root*/, const std::vector<std::string>& /*roles*/) {
    return std::nullopt;
  }

  // Synthetic input. Key codes are virtual key codes named by their key on
  // the US layout (0 = A, 9 = V, 36 = Return, 45 = N); flag 0x100000 is the
  // Command modifier. Returns false when the event could not be created or
  // delivered to the process. createEventSource readies the session's
  // synthetic input; false when none can be sent, and then nothing is posted.
  virtual bool createEventSource() = 0;
  virtual bool postKey(int32_t pid, uint16_t keyCode, uint64_t flags, bool down) = 0;
  // Returns false when the mouse event could not be created (nothing posted).
  virtual bool postMouse(int32_t pid, MouseEventType type, Point at) = 0;

  // The plain-text pasteboard.
  virtual std::optional<std::string> pasteboardString() = 0;
  virtual void clearPasteboard() = 0;
  virtual void setPasteboardString(const std::string& text) = 0;

  // Blocking sleep and a monotonic clock.
  virtual void sleepFor(std::chrono::microseconds duration) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;

  // Called once right before the process ends, so the backend can hand over
  // what must outlive the run (on X11, the clipboard's contents).
  virtual void beforeExit() {}

  // How keys would reach the target on this session, for --check to tell
  // the user: the route's name first ("X11", "extension", "portal"), then
  // what the user may want to know of it. "" = nothing to tell.
  virtual std::string keyRoute() { return {}; }
};

// The session's accessibility switch, which applications read when they
// start (on Linux org.a11y.Status IsEnabled on the session bus). Only the
// user's explicit step switches it; nothing else here changes a setting.
struct AccessibilitySwitch {
  enum class Result { switchedOn, alreadyOn, failed };
  Result result = Result::failed;
  std::string error;  // why it failed, for the user
};

// Switches the session's accessibility on (never the screen reader's
// switch) and reads it back.
AccessibilitySwitch switchSessionAccessibilityOn();

}  // namespace desktop

// The desktop of the machine the sender runs on; each platform backend
// provides it.
std::unique_ptr<desktop::Desktop> makeSystemDesktop();
