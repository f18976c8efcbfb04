/*
 * Plays the operating system for tests: it serves element reads and writes, passes keys and clicks
 * to simulated applications, and holds a pasteboard and a clock of its own. Elements belong to an
 * application through their pid; those whose pid matches none are served from their own
 * attributes. Time moves in sleepFor, which also runs the actions queued by `after`, so delayed
 * effects appear only to code that sleeps. Requests that act on applications are logged with their
 * simulated time, so tests can check order and timing. Keys and clicks need a successful
 * createEventSource first.
 */
#include "tests/support/memory_desktop.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/key_codes.h"

namespace memory {

namespace {

// What the desktop's activate asks for, as the log shows it: every window,
// whichever application is in front.
constexpr unsigned kAllWindows = 3;

// Null for a null handle and for a handle of another type, so callers test the result.
Element* elementOf(const desktop::UIElement& element) {
  return dynamic_cast<Element*>(element.get());
}

// The element among `node`'s subtree whose children hold `target`.
ElementPtr parentIn(const ElementPtr& node, const Element* target) {
  for (const ElementPtr& child : node->children) {
    if (child.get() == target) return node;
    if (ElementPtr found = parentIn(child, target)) return found;
  }
  return nullptr;
}

std::string formatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

ElementPtr makeElement(const std::string& role, std::map<std::string, AttributeValue> attributes) {
  auto element = std::make_shared<Element>();
  element->attributes = std::move(attributes);
  // Set last, so `role` wins over an "AXRole" among the attributes.
  element->attributes["AXRole"] = role;
  return element;
}

ElementPtr addChild(const ElementPtr& parent, ElementPtr child) {
  // Only the child itself takes the pid, not what already hangs below it, so trees are built from
  // the top down.
  child->pid = parent->pid;
  parent->children.push_back(child);
  return child;
}

void setFrame(Element& element, double x, double y, double width, double height) {
  element.attributes["AXPosition"] = desktop::Point{x, y};
  element.attributes["AXSize"] = desktop::Size{width, height};
}

std::string keyName(uint16_t code, uint64_t flags) {
  std::string name;
  switch (code) {
    case desktop::kKeyA:
      name = "A";
      break;
    case desktop::kKeyV:
      name = "V";
      break;
    case desktop::kKeyReturn:
      name = "Return";
      break;
    case desktop::kKeyN:
      name = "N";
      break;
    default:
      name = "key " + std::to_string(code);
  }
  if (flags == desktop::kCommandFlag) return "cmd-" + name;
  if (flags != 0) return "flags " + std::to_string(flags) + " " + name;
  return name;
}

void MemoryDesktop::addApp(const std::string& id, int32_t pid, SimulatedApp* app) {
  apps_.push_back({id, pid, app});
}

// The due time is fixed on the current clock, and even a zero delay waits for the next sleepFor.
void MemoryDesktop::after(std::chrono::milliseconds delay, std::function<void()> action) {
  scheduled_.emplace(clock_ + delay, std::move(action));
}

int64_t MemoryDesktop::elapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_).count();
}

void MemoryDesktop::log(const std::string& what) { events.push_back({elapsedMs(), what}); }

SimulatedApp* MemoryDesktop::appOf(int32_t pid) {
  for (const RunningApp& running : apps_)
    if (running.pid == pid) return running.app;
  return nullptr;
}

bool MemoryDesktop::isProcessTrusted() {
  // The trust query offers the user to grant access whenever it says no.
  if (!trusted) trustPrompted = true;
  refusal_ = trusted ? "" : "this in-memory desktop does not trust the sender";
  return trusted;
}

std::string MemoryDesktop::whyRefused() { return refusal_; }

std::vector<int32_t> MemoryDesktop::runningApplications(const std::string& appId) {
  std::vector<int32_t> pids;
  for (const RunningApp& running : apps_)
    if (running.id == appId && running.app->running()) pids.push_back(running.pid);
  // Told only after the list is complete, so an application that quits on being listed is still in
  // the result, with a pid that no longer answers.
  for (const RunningApp& running : apps_)
    if (running.id == appId && std::find(pids.begin(), pids.end(), running.pid) != pids.end())
      running.app->listed();
  refusal_ = pids.empty() ? "no running application is named " + appId : "";
  return pids;
}

std::optional<std::string> MemoryDesktop::frontmostApplicationId() { return frontmost; }

void MemoryDesktop::activate(int32_t pid) {
  log("activate " + std::to_string(kAllWindows));
  if (SimulatedApp* app = appOf(pid); app && app->running()) app->activate(kAllWindows);
}

desktop::UIElement MemoryDesktop::applicationElement(int32_t pid) {
  SimulatedApp* app = appOf(pid);
  return app && app->onAccessibilityBus() ? app->root() : nullptr;
}

desktop::TreeState MemoryDesktop::treeState(const desktop::UIElement& app) {
  Element* node = elementOf(app);
  if (!node) return desktop::TreeState::notOnBus;
  // A quit application tells nothing either way.
  if (SimulatedApp* owner = appOf(node->pid); owner && !owner->running())
    return desktop::TreeState::shown;
  // A window without children does not count as a shown tree, nor does an application without
  // windows.
  for (const ElementPtr& window : node->children)
    if (!window->children.empty()) return desktop::TreeState::shown;
  return desktop::TreeState::empty;
}

std::optional<AttributeValue> MemoryDesktop::copyAttribute(const desktop::UIElement& element,
                                                           const std::string& name) {
  // Counted before the checks, so failed reads count too; tests use the total to pin down the work
  // of a search.
  ++attributeReads;
  Element* node = elementOf(element);
  if (!node) return std::nullopt;
  if (SimulatedApp* app = appOf(node->pid); app && !app->running()) return std::nullopt;
  if (name == "AXChildren")
    return std::vector<desktop::UIElement>(node->children.begin(), node->children.end());
  if (name == "AXParent") {
    // The parent is found by searching down from each application's root. A root, or an element in
    // a tree of no application, has none.
    for (const RunningApp& running : apps_)
      if (ElementPtr parent = parentIn(running.app->root(), node))
        return std::vector<desktop::UIElement>{parent};
    return std::nullopt;
  }
  auto found = node->attributes.find(name);
  if (found == node->attributes.end()) return std::nullopt;
  return found->second;
}

bool MemoryDesktop::setAttribute(const desktop::UIElement& element, const std::string& name,
                                 const AttributeValue& value) {
  // Tree requests get their own list of times, which keeps them out of `events`. Both records are
  // made before the element is checked.
  if (name == "AXEnhancedUserInterface" || name == "AXManualAccessibility") {
    treeRequests.push_back(elapsedMs());
  } else {
    log("set " + name);
  }
  Element* node = elementOf(element);
  if (!node) return false;
  SimulatedApp* app = appOf(node->pid);
  if (!app) {
    node->attributes[name] = value;
    return true;
  }
  return app->running() && app->setAttribute(*node, name, value);
}

void MemoryDesktop::performAction(const desktop::UIElement& element, const std::string& action) {
  Element* node = elementOf(element);
  std::string label;
  if (node) {
    for (const char* name : {"AXDescription", "AXTitle"}) {
      auto found = node->attributes.find(name);
      // The title is used when the description is missing, empty or not a string.
      if (label.empty() && found != node->attributes.end())
        if (auto* text = std::get_if<std::string>(&found->second)) label = *text;
    }
  }
  log(action + (label.empty() ? "" : " " + label));
  if (!node) return;
  if (SimulatedApp* app = appOf(node->pid); app && app->running())
    app->performAction(*node, action);
}

std::optional<std::vector<desktop::UIElement>> MemoryDesktop::collectByRoles(
    const desktop::UIElement& root, const std::vector<std::string>& roles) {
  // nullopt says that the query is not offered, an empty list that nothing matched, so a caller
  // can tell when to walk the tree itself.
  if (!offersCollection) return std::nullopt;
  std::vector<desktop::UIElement> found;
  std::vector<ElementPtr> pending;
  Element* start = elementOf(root);
  if (!start) return found;
  if (SimulatedApp* app = appOf(start->pid); app && !app->running()) return found;
  // The root handle is the caller's; its children are ours.
  auto visit = [&](const desktop::UIElement& handle, Element& node) {
    auto role = node.attributes.find("AXRole");
    if (role != node.attributes.end())
      if (auto* text = std::get_if<std::string>(&role->second);
          text && std::find(roles.begin(), roles.end(), *text) != roles.end())
        found.push_back(handle);
    // A stack gives back the last entry first, so children go on in reverse to be visited in
    // order: for A with child A1, then B, the order is A, A1, B. A search that keeps the first of
    // equals relies on this.
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
      pending.push_back(*child);
  };
  visit(root, *start);
  while (!pending.empty()) {
    ElementPtr next = pending.back();
    pending.pop_back();
    visit(next, *next);
  }
  return found;
}

bool MemoryDesktop::createEventSource() {
  eventSource_ = !eventSourceFails;
  return eventSource_;
}

bool MemoryDesktop::postKey(int32_t pid, uint16_t keyCode, uint64_t flags, bool down) {
  SimulatedApp* app = appOf(pid);
  if (!eventSource_ || keyEventsFail || !app || !app->running()) return false;
  // Matches code and direction together, so a test can let a key go down and refuse its release. A
  // refused event is not logged.
  if (refusedKey && refusedKey->code == keyCode && refusedKey->down == down) return false;
  log(keyName(keyCode, flags) + (down ? " down" : " up"));
  app->key(keyCode, flags, down);
  return true;
}

bool MemoryDesktop::postMouse(int32_t pid, desktop::MouseEventType type, desktop::Point at) {
  if (!eventSource_ || mouseEventsFail) return false;
  log(std::string("mouse ") + (type == desktop::MouseEventType::LeftDown ? "down " : "up ") +
      formatNumber(at.x) + "," + formatNumber(at.y));
  // Unlike a key, a click for an unknown or stopped application still reports success; it just
  // reaches nobody.
  if (SimulatedApp* app = appOf(pid); app && app->running()) app->mouse(type, at);
  return true;
}

std::optional<std::string> MemoryDesktop::pasteboardString() { return pasteboard; }
void MemoryDesktop::clearPasteboard() { pasteboard.reset(); }
void MemoryDesktop::setPasteboardString(const std::string& text) { pasteboard = text; }

// Runs what falls due within the sleep, each action at its own time. If an action at 30 ms queues
// another 50 ms later, that one runs at 80 ms within the same 100 ms sleep, as the loop looks at
// the queue anew each time.
void MemoryDesktop::sleepFor(std::chrono::microseconds duration) {
  const auto until = clock_ + duration;
  while (!scheduled_.empty() && scheduled_.begin()->first <= until) {
    auto due = scheduled_.begin();
    clock_ = std::max(clock_, due->first);
    auto action = std::move(due->second);
    // Removed before it runs, because the action may itself add to the queue.
    scheduled_.erase(due);
    action();
  }
  clock_ = until;
}

std::chrono::steady_clock::time_point MemoryDesktop::now() {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(clock_));
}

void MemoryDesktop::beforeExit() { ++beforeExitCalls; }

}  // namespace memory
