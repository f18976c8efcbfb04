#include "accessible_apps.h"

#include <algorithm>

#include "platform/atspi/bus.h"
#include "platform/atspi/replies.h"
#include "platform/atspi/search.h"

namespace desktop::wayland {

namespace {

using atspi::Addresses;
using atspi::ObjectAddress;
using atspi::RegisteredApplication;

// Bound on what a hostile or broken application could make us read.
constexpr size_t kMaxWindowsPerApp = 64;

// The applications run by a process the bus could name.
std::vector<RegisteredApplication> applicationsWithProcess() {
  auto applications = atspi::registeredApplications();
  std::erase_if(applications, [](const RegisteredApplication& a) { return a.pid <= 0; });
  return applications;
}

// Each application's top-level windows, asked of all of them at once.
std::vector<Addresses> windowsOf(const std::vector<RegisteredApplication>& applications) {
  Addresses roots;
  for (const auto& application : applications) roots.push_back(application.root);
  auto children = atspi::childrenOf(roots);
  std::vector<Addresses> windows;
  for (auto& list : children) {
    Addresses found = list.value_or(Addresses{});
    if (found.size() > kMaxWindowsPerApp) found.resize(kMaxWindowsPerApp);
    windows.push_back(std::move(found));
  }
  return windows;
}

// Which of the applications has a window with the ACTIVE state: all windows'
// states read together.
std::vector<bool> activeAmong(const std::vector<RegisteredApplication>& applications) {
  const std::vector<Addresses> windows = windowsOf(applications);
  Addresses all;
  for (const auto& list : windows) all.insert(all.end(), list.begin(), list.end());
  const auto states = atspi::stateBitsOf(all);
  std::vector<bool> active(applications.size(), false);
  size_t next = 0;
  for (size_t i = 0; i < windows.size(); ++i) {
    for (size_t k = 0; k < windows[i].size(); ++k, ++next) {
      if (states[next] && atspi::hasState(*states[next], ATSPI_STATE_ACTIVE)) active[i] = true;
    }
  }
  return active;
}

}  // namespace

std::vector<AccessibleApp> accessibleApplications() {
  const auto applications = applicationsWithProcess();
  Addresses roots;
  for (const auto& application : applications) roots.push_back(application.root);
  const auto labels = atspi::labelsOf(roots);
  std::vector<AccessibleApp> apps;
  for (size_t i = 0; i < applications.size(); ++i) {
    apps.push_back({applications[i].pid, labels[i] ? labels[i]->name : ""});
  }
  return apps;
}

bool hasActiveWindow(int32_t pid) {
  auto applications = applicationsWithProcess();
  std::erase_if(applications, [&](const RegisteredApplication& a) { return a.pid != pid; });
  const auto active = activeAmong(applications);
  return std::find(active.begin(), active.end(), true) != active.end();
}

int32_t activeApplicationPid() {
  const auto applications = applicationsWithProcess();
  const auto active = activeAmong(applications);
  for (size_t i = 0; i < applications.size(); ++i) {
    if (active[i]) return applications[i].pid;
  }
  return 0;
}

void requestPresentation(int32_t pid) {
  auto applications = applicationsWithProcess();
  const auto it = std::find_if(applications.begin(), applications.end(),
                               [&](const RegisteredApplication& a) { return a.pid == pid; });
  if (it == applications.end()) return;
  // The first window that takes the request; one without a Component
  // answers with an error and the next is asked.
  const Addresses windows = windowsOf({*it}).front();
  for (const ObjectAddress& window : windows) {
    if (atspi::callOne(atspi::methodCall(window, "org.a11y.atspi.Component", "GrabFocus"))) {
      return;
    }
  }
}

}  // namespace desktop::wayland
