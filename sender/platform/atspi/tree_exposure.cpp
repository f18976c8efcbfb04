#include "tree_exposure.h"

#include <optional>
#include <vector>

#include "atspi_batch.h"
#include "bus_calls.h"

namespace desktop::atspi {

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
// An application has a few windows; a hostile one may list thousands.
constexpr size_t kMaxWindows = 32;

Addresses windowsOf(const ObjectAddress& application) {
  Addresses windows = childrenOf({application}).front().value_or(Addresses{});
  if (windows.size() > kMaxWindows) windows.resize(kMaxWindows);
  return windows;
}

}  // namespace

void askForTree(const ObjectAddress& application) {
  if (application.empty()) return;
  std::vector<Message> calls;
  calls.push_back(methodCall(application, kAccessible, "GetAttributes"));
  calls.push_back(methodCall(application, kAccessible, "GetRelationSet"));
  for (const ObjectAddress& window : windowsOf(application)) {
    calls.push_back(methodCall(window, kAccessible, "GetAttributes"));
  }
  callAll(std::move(calls));
}

TreeState treeStateOf(const ObjectAddress& application) {
  if (application.empty()) return TreeState::notOnBus;
  bool answered = false;
  const Addresses windows = windowsOf(application);
  for (const std::optional<Addresses>& content : childrenOf(windows)) {
    if (content && !content->empty()) return TreeState::shown;
    answered = answered || content.has_value();
  }
  // Windows that gave no answer at all (a busy application, a spent budget)
  // are not known to be empty: no advice rather than wrong advice.
  if (!windows.empty() && !answered) return TreeState::shown;
  return TreeState::empty;
}

}  // namespace desktop::atspi
