#include "accessible_apps.h"

#include <atspi/atspi.h>

namespace desktop::wayland {

namespace {

// Bounds on what a hostile or broken bus could make us read.
constexpr gint kMaxApplications = 512;
constexpr gint kMaxWindowsPerApp = 64;

template <typename Visit>
void forEachApplication(Visit visit) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return;
  GError* error = nullptr;
  gint count = atspi_accessible_get_child_count(desktop, &error);
  g_clear_error(&error);
  if (count > kMaxApplications) count = kMaxApplications;
  bool more = true;
  for (gint i = 0; i < count && more; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (!application) continue;
    const guint pid = atspi_accessible_get_process_id(application, &error);
    g_clear_error(&error);
    if (pid > 0) more = visit(application, static_cast<int32_t>(pid));
    g_object_unref(application);
  }
  g_object_unref(desktop);
}

// Visits the application's top-level windows until `visit` returns false.
template <typename Visit>
void forEachWindow(AtspiAccessible* application, Visit visit) {
  GError* error = nullptr;
  gint count = atspi_accessible_get_child_count(application, &error);
  g_clear_error(&error);
  if (count > kMaxWindowsPerApp) count = kMaxWindowsPerApp;
  bool more = true;
  for (gint i = 0; i < count && more; ++i) {
    AtspiAccessible* window = atspi_accessible_get_child_at_index(application, i, &error);
    g_clear_error(&error);
    if (!window) continue;
    more = visit(window);
    g_object_unref(window);
  }
}

bool isActive(AtspiAccessible* window) {
  AtspiStateSet* states = atspi_accessible_get_state_set(window);
  if (!states) return false;
  const bool active = atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
  g_object_unref(states);
  return active;
}

bool anyWindowActive(AtspiAccessible* application) {
  bool active = false;
  forEachWindow(application, [&](AtspiAccessible* window) {
    active = isActive(window);
    return !active;
  });
  return active;
}

}  // namespace

std::vector<AccessibleApp> accessibleApplications() {
  std::vector<AccessibleApp> apps;
  forEachApplication([&](AtspiAccessible* application, int32_t pid) {
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(application, &error);
    g_clear_error(&error);
    apps.push_back({pid, name ? name : ""});
    g_free(name);
    return true;
  });
  return apps;
}

bool hasActiveWindow(int32_t pid) {
  bool active = false;
  forEachApplication([&](AtspiAccessible* application, int32_t appPid) {
    if (appPid != pid) return true;
    active = anyWindowActive(application);
    return !active;
  });
  return active;
}

int32_t activeApplicationPid() {
  int32_t found = 0;
  forEachApplication([&](AtspiAccessible* application, int32_t pid) {
    if (anyWindowActive(application)) found = pid;
    return found == 0;
  });
  return found;
}

void requestPresentation(int32_t pid) {
  forEachApplication([&](AtspiAccessible* application, int32_t appPid) {
    if (appPid != pid) return true;
    forEachWindow(application, [](AtspiAccessible* window) {
      AtspiComponent* component = atspi_accessible_get_component_iface(window);
      if (!component) return true;
      GError* error = nullptr;
      atspi_component_grab_focus(component, &error);
      g_clear_error(&error);
      g_object_unref(component);
      return false;
    });
    return false;
  });
}

}  // namespace desktop::wayland
