#include "element_search.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "run_state.h"
#include "text.h"

using desktop::UIElement;

namespace {

const std::vector<std::string> inputRoles{"AXTextArea", "AXTextField"};
const std::vector<std::string> buttonRoles{"AXButton"};

// Depth-first pre-order over "AXRole"/"AXChildren", matched elements
// included and descended into. Iterative, so a deep tree cannot exhaust the
// stack.
void walkRoles(const UIElement& root, const std::vector<std::string>& roles,
               std::vector<UIElement>& list) {
  std::vector<std::pair<std::vector<UIElement>, size_t>> pending;
  UIElement next = root;
  while (true) {
    const std::string role = stringAttr(next, "AXRole");
    if (std::find(roles.begin(), roles.end(), role) != roles.end()) list.push_back(next);
    auto children = attr(next, "AXChildren");
    if (children) {
      if (auto* elements = std::get_if<std::vector<UIElement>>(&*children);
          elements && !elements->empty())
        pending.emplace_back(std::move(*elements), 0);
    }
    while (!pending.empty() && pending.back().second == pending.back().first.size())
      pending.pop_back();
    if (pending.empty()) return;
    auto& [siblings, index] = pending.back();
    next = siblings[index++];
  }
}

// The platform's one-query collection where it has one, the walk otherwise.
void collectRoles(const UIElement& root, const std::vector<std::string>& roles,
                  std::vector<UIElement>& list) {
  if (auto found = run.platform->collectByRoles(root, roles)) {
    list.insert(list.end(), found->begin(), found->end());
    return;
  }
  walkRoles(root, roles, list);
}

}  // namespace

double maxY(const Rect& rect) {
  const double y = rect.origin.y, bottom = rect.origin.y + rect.size.height;
  return rect.size.height < 0 ? y : bottom;
}
double midX(const Rect& rect) { return rect.origin.x + rect.size.width / 2; }
double midY(const Rect& rect) { return rect.origin.y + rect.size.height / 2; }

std::optional<desktop::AttributeValue> attr(const UIElement& element, const std::string& name) {
  if (!element) return std::nullopt;
  return run.platform->copyAttribute(element, name);
}

std::string stringAttr(const UIElement& element, const std::string& name) {
  auto value = attr(element, name);
  if (!value) return "";
  if (auto* text = std::get_if<std::string>(&*value)) return *text;
  return "";
}

std::vector<Rect> frames(const std::vector<UIElement>& elements) {
  std::vector<Rect> rects(elements.size());
  const auto table = run.platform->copyAttributes(elements, {"AXPosition", "AXSize"});
  for (size_t i = 0; i < elements.size() && i < table.size(); ++i) {
    if (const auto& position = table[i][0])
      if (auto* point = std::get_if<desktop::Point>(&*position)) rects[i].origin = *point;
    if (const auto& size = table[i][1])
      if (auto* extent = std::get_if<desktop::Size>(&*size)) rects[i].size = *extent;
  }
  return rects;
}

Rect frame(const UIElement& element) {
  Rect rect;
  if (auto position = attr(element, "AXPosition"))
    if (auto* point = std::get_if<desktop::Point>(&*position)) rect.origin = *point;
  if (auto size = attr(element, "AXSize"))
    if (auto* extent = std::get_if<desktop::Size>(&*size)) rect.size = *extent;
  return rect;
}

void collectInputs(const UIElement& element, std::vector<UIElement>& list) {
  collectRoles(element, inputRoles, list);
}

void collectButtons(const UIElement& element, std::vector<UIElement>& list) {
  collectRoles(element, buttonRoles, list);
}

UIElement composer(const UIElement& root) {
  std::vector<UIElement> inputs;
  collectInputs(root, inputs);
  if (inputs.empty()) return nullptr;
  if (inputs.size() == 1) return inputs.front();
  // Each rectangle is read once, all together: one search is one moment.
  const std::vector<Rect> rects = frames(inputs);
  size_t best = 0;
  for (size_t i = 1; i < inputs.size(); ++i) {
    // A NaN edge compares false and keeps the best.
    if (maxY(rects[i]) > maxY(rects[best])) best = i;
  }
  return inputs[best];
}

UIElement waitComposer(int64_t limitMs) {
  const auto deadline = run.platform->now() + std::chrono::milliseconds(limitMs);
  while (run.platform->now() < deadline) {
    if (UIElement found = composer(run.appEl)) return found;
    sleepMs(100);
  }
  return composer(run.appEl);
}

UIElement findNewTask(const UIElement& root) {
  std::vector<UIElement> buttons;
  collectButtons(root, buttons);
  // Every label is asked for at once: a window has dozens of buttons.
  const auto labels = run.platform->copyAttributes(buttons, {"AXDescription", "AXTitle"});
  auto text = [](const std::optional<desktop::AttributeValue>& value) {
    const auto* s = value ? std::get_if<std::string>(&*value) : nullptr;
    return s ? *s : std::string();
  };
  for (size_t i = 0; i < buttons.size() && i < labels.size(); ++i) {
    const UIElement& button = buttons[i];
    const std::string description = text(labels[i][0]);
    const std::string title = text(labels[i][1]);
    const std::string lowered = lowerCase(description);
    if (description == "新任务" || title == "新任务" ||
        lowered.find("new task") != std::string::npos ||
        lowered.find("new chat") != std::string::npos)
      return button;
  }
  return nullptr;
}

void enableAXTree() {
  run.platform->setAttribute(run.appEl, "AXEnhancedUserInterface", true);
  run.platform->setAttribute(run.appEl, "AXManualAccessibility", true);
}
