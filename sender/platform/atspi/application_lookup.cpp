#include "application_lookup.h"

#include "element_handle.h"

namespace desktop::atspi {

UIElement applicationOfProcess(int32_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  UIElement found;
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop, &error);
  g_clear_error(&error);
  for (gint i = 0; i < count && !found; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (!application) continue;
    const guint appPid = atspi_accessible_get_process_id(application, &error);
    g_clear_error(&error);
    if (static_cast<int32_t>(appPid) == pid) {
      found = wrapAccessible(application);
    } else {
      g_object_unref(application);
    }
  }
  g_object_unref(desktop);
  return found;
}

}  // namespace desktop::atspi
