#include "atspi_desktop.h"

#include <iostream>
#include <thread>

#include "elements.h"
#include "platform/terminal_safe.h"
#include "search.h"
#include "session_switch.h"

namespace desktop::atspi {

UIElement AtspiDesktop::applicationElement(int32_t pid) {
  if (!accessibilityReady_) return nullptr;
  return applicationOfProcess(pid);
}

void AtspiDesktop::explainOnce(const std::string& why) {
  if (explained_) return;
  explained_ = true;
  std::cerr << "mirvane-send: " << terminalSafe(why) << '\n';
}

std::optional<AttributeValue> AtspiDesktop::copyAttribute(const UIElement& element,
                                                          const std::string& name) {
  return readAttribute(addressOf(element).value_or(ObjectAddress{}), name);
}

std::vector<std::vector<std::optional<AttributeValue>>> AtspiDesktop::copyAttributes(
    const std::vector<UIElement>& elements, const std::vector<std::string>& names) {
  std::vector<std::optional<ObjectAddress>> objects;
  for (const UIElement& element : elements) objects.push_back(addressOf(element));
  if (auto table = readAttributesTogether(objects, names)) return std::move(*table);
  return Desktop::copyAttributes(elements, names);
}

bool AtspiDesktop::setAttribute(const UIElement& element, const std::string& name,
                                const AttributeValue& value) {
  return writeAttribute(addressOf(element).value_or(ObjectAddress{}), name, value);
}

bool AtspiDesktop::sameElement(const UIElement& a, const UIElement& b) {
  const auto first = addressOf(a);
  return first && first == addressOf(b);
}

void AtspiDesktop::performAction(const UIElement& element, const std::string& action) {
  performNamedAction(addressOf(element).value_or(ObjectAddress{}), action);
}

TreeState AtspiDesktop::treeState(const UIElement& app) {
  return treeStateOf(addressOf(app).value_or(ObjectAddress{}));
}

std::optional<bool> AtspiDesktop::sessionAccessibilityOn() { return sessionAccessibilityEnabled(); }

std::optional<std::vector<UIElement>> AtspiDesktop::collectByRoles(
    const UIElement& root, const std::vector<std::string>& roles) {
  return collectByRolesFast(addressOf(root).value_or(ObjectAddress{}), roles);
}

void AtspiDesktop::sleepFor(std::chrono::microseconds duration) {
  std::this_thread::sleep_for(duration);
}

std::chrono::steady_clock::time_point AtspiDesktop::now() {
  return std::chrono::steady_clock::now();
}

}  // namespace desktop::atspi
